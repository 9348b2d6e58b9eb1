// The application's resources: dialog templates, string table and icon.
//
// Resources are plain constant data compiled into the program and found by
// their numeric id, the way a resource script would lay them out: a dialog
// template names its own size, caption, styles and font and lists its controls
// in template order; the order is the order of creation, of painting and of
// the tab sequence. Positions and sizes are in dialog units, measured from the
// top-left corner of the dialog's client area: a horizontal unit is a quarter
// of the font's average character width, a vertical unit an eighth of its
// height. A control id of -1 (IDC_STATIC) marks a control that no code
// addresses.
//
// An icon holds one or more square images of 16 colours. Each image is kept
// as rows of text, one character per pixel: '0'..'9' and 'A'..'F' select an
// entry of ICON_PALETTE, '.' is a transparent pixel through which the
// background shows. Every row of an image has exactly `width` characters and
// an image has exactly `height` rows.
#pragma once

#include <cstdint>

namespace korvane {

// Window styles (the dialog's and its controls').
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;    // top-level window without owner frame
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;  // shown when created
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000u;  // title bar
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000u;  // system menu in the title bar
inline constexpr std::uint32_t WS_GROUP = 0x00020000u;    // first control of a group
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000u;  // reachable with Tab
inline constexpr std::uint32_t DS_SETFONT = 0x00000040u;  // template names a font
inline constexpr std::uint32_t DS_MODALFRAME = 0x00000080u;  // dialog frame
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;  // own taskbar button

// Control styles in the low word.
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0000u;     // ordinary push button
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001u;  // the default button (Enter)
inline constexpr std::uint32_t SS_LEFT = 0x0000u;           // left-aligned text
inline constexpr std::uint32_t SS_ICON = 0x0003u;           // shows an icon resource
inline constexpr std::uint32_t SS_TYPEMASK = 0x001Fu;       // kind bits of a static control
inline constexpr std::uint32_t SS_NOPREFIX = 0x0080u;       // '&' is shown, not an access key

// Control ids.
inline constexpr std::int16_t IDC_STATIC = -1;  // a control that no code addresses
inline constexpr std::int16_t IDOK = 1;         // OK button; also the result of OK and Enter
inline constexpr std::int16_t IDCANCEL = 2;     // Cancel button; also the result of Esc and Close

// Resource ids.
inline constexpr std::int16_t IDD_ABOUTBOX = 100;       // the About box template
inline constexpr std::int16_t IDS_ABOUTBOX = 101;       // text of the About entry of the system menu
inline constexpr std::int16_t IDD_USAGE_DIALOG = 102;   // the usage dialog template
inline constexpr std::int16_t IDR_MAINFRAME = 128;      // the application icon

// Window class of a control.
enum class ControlClass : std::uint8_t {
    Button,  // push button; BS_DEFPUSHBUTTON in the style makes it the default one
    Static,  // text or icon; SS_TYPEMASK bits of the style tell which
};

// One control of a dialog template.
struct DialogControl {
    ControlClass cls;       // window class
    std::int16_t id;        // command id of a button, IDC_STATIC for a static
    const char* text;       // label or text; CR separates lines; "" for an icon
    std::int16_t imageid;   // icon resource of an SS_ICON static, 0 otherwise
    std::int16_t x;         // left edge, dialog units from the client's left edge
    std::int16_t y;         // top edge, dialog units from the client's top edge
    std::int16_t cx;        // width in dialog units
    std::int16_t cy;        // height in dialog units
    std::uint32_t style;    // WS_* and the class's own style bits
};

// A dialog template: the dialog's own properties and its controls in order.
struct DialogTemplate {
    std::int16_t id;                  // resource id
    bool extended;                    // written in the extended template format
    std::int16_t cx;                  // client width in dialog units
    std::int16_t cy;                  // client height in dialog units
    std::uint32_t style;              // WS_* and DS_* styles of the dialog
    std::uint32_t exstyle;            // WS_EX_* styles of the dialog
    const char* caption;              // title bar text
    const char* fontname;             // face name of the dialog font
    std::int16_t pointsize;           // size of the dialog font in points
    const DialogControl* controls;    // controls in template order
    std::int16_t ncontrols;           // number of entries in `controls`
};

// One image of an icon.
struct IconImage {
    std::int16_t width;        // pixels per row
    std::int16_t height;       // rows
    const char* const* rows;   // `height` rows of `width` pixel characters
};

// An icon resource: its images from the largest to the smallest.
struct IconResource {
    std::int16_t id;             // resource id
    const IconImage* images;     // images, widest first
    std::int16_t nimages;        // number of entries in `images`
};

// One colour of the icon palette, 0..255 per channel.
struct PaletteColour {
    std::uint8_t r;  // red
    std::uint8_t g;  // green
    std::uint8_t b;  // blue
};

// The 16 icon colours in the order of the terminal's basic colours: 0..7 are
// black, red, green, yellow, blue, magenta, cyan and light grey at normal
// intensity, 8..15 dark grey and the bright versions of 1..7, and white.
inline constexpr std::int16_t ICON_COLOURS = 16;
extern const PaletteColour ICON_PALETTE[ICON_COLOURS];

// The pixel character of a transparent pixel.
inline constexpr char ICON_TRANSPARENT = '.';

// The dialog template with the given id, or null.
const DialogTemplate* finddialog(std::int16_t id);

// The text of the string table entry with the given id, or "" when there is
// none (an absent string loads as empty).
const char* loadstring(std::int16_t id);

// The icon with the given id, or null.
const IconResource* loadicon(std::int16_t id);

// The palette index of a pixel character, or -1 for a transparent pixel or a
// character that is no pixel.
std::int16_t iconpixel(char c);

}  // namespace korvane

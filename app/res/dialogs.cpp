// The two dialog templates: the About box (100) and the usage dialog (102).
//
// Both are popup dialogs with a caption, a system menu and a dialog frame in
// the 8-point dialog font. The usage dialog is the application's main window:
// it is created visible and gets its own taskbar button; the About box is
// shown by its modal run. The usage dialog's Cancel button is never visible
// and cannot be clicked; Esc and Close still end the dialog with its id.
#include "app/res/resources.hpp"

namespace korvane {

namespace {

constexpr std::uint32_t DIALOG_STYLE = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;

const DialogControl ABOUT_CONTROLS[] = {
    {ControlClass::Static, IDC_STATIC, "", IDR_MAINFRAME, 11, 17, 20, 20,
     SS_ICON | WS_VISIBLE},
    {ControlClass::Static, IDC_STATIC, "Korvane32 Version 1.0", 0, 40, 10, 119, 8,
     SS_LEFT | SS_NOPREFIX | WS_VISIBLE | WS_GROUP},
    {ControlClass::Button, IDOK, "OK", 0, 178, 7, 50, 14,
     BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP | WS_GROUP},
};

const DialogControl USAGE_CONTROLS[] = {
    {ControlClass::Button, IDOK, "OK", 0, 260, 7, 50, 14,
     BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP},
    {ControlClass::Button, IDCANCEL, "Cancel", 0, 260, 23, 50, 14,
     BS_PUSHBUTTON | WS_TABSTOP},
    {ControlClass::Static, IDC_STATIC, "Command Line Format:", 0, 17, 38, 200, 8,
     SS_LEFT | WS_VISIBLE | WS_GROUP},
    {ControlClass::Static, IDC_STATIC,
     "KORVANE32 <trans file> <output file> [-SP n] [-SS n] [-HIST]", 0, 17, 57, 202, 17,
     SS_LEFT | WS_VISIBLE | WS_GROUP},
    {ControlClass::Static, IDC_STATIC, " Sort Fields: n =", 0, 18, 79, 62, 13,
     SS_LEFT | WS_VISIBLE | WS_GROUP},
    {ControlClass::Static, IDC_STATIC,
     "0 = NONE\r1 = SEQ NUMBER\r2 = DAT/TIME\r3 = SEVER NUMBER\r4 = CREDIT CARD NUMBER\r"
     "5 = CREDIT CARD TYPE",
     0, 57, 94, 183, 75, SS_LEFT | WS_VISIBLE | WS_GROUP},
};

const DialogTemplate TEMPLATES[] = {
    {IDD_ABOUTBOX, false, 235, 55, DIALOG_STYLE, 0, "About Korvane32", "MS Sans Serif", 8,
     ABOUT_CONTROLS, static_cast<std::int16_t>(sizeof ABOUT_CONTROLS / sizeof ABOUT_CONTROLS[0])},
    {IDD_USAGE_DIALOG, true, 320, 200, DIALOG_STYLE | WS_VISIBLE, WS_EX_APPWINDOW, "Korvane32",
     "MS Sans Serif", 8, USAGE_CONTROLS,
     static_cast<std::int16_t>(sizeof USAGE_CONTROLS / sizeof USAGE_CONTROLS[0])},
};

}  // namespace

const DialogTemplate* finddialog(std::int16_t id) {
    for (const DialogTemplate& t : TEMPLATES) {
        if (t.id == id) {
            return &t;
        }
    }
    return nullptr;
}

}  // namespace korvane

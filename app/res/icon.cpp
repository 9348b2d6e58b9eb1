// Icon 128, the application icon: a blue payment card in front of a till
// receipt, drawn at 32 x 32 and 16 x 16 pixels in the 16 icon colours.
//
// Each row is one line of pixels, top first; '.' is transparent, a hex digit
// is an index into ICON_PALETTE (4 dark blue edge, C blue card, 3 and B the
// chip, F white number fields, 7 the name line, 9 and B the brand mark, 8 grey
// receipt edge and print, 0 the receipt total).
#include "app/res/resources.hpp"

namespace korvane {

namespace {

const char* const ICON_32[] = {
    "................................",
    ".................8.8.8.8.8.8....",
    "................8FFFFFFFFFF8....",
    "................8FFFFFFFFFF8....",
    "................8F88888888F8....",
    "................8FFFFFFFFFF8....",
    "................8F888888FFF8....",
    "................8FFFFFFFFFF8....",
    "................8F88888888F8....",
    "................8FFFFFFFFFF8....",
    "................8FFFF00000F8....",
    "..4444444444444444444444444444..",
    ".4CCCCCCCCCCCCCCCCCCCCCCCCCCCC4.",
    ".4CCCCCCCCCCCCCCCCCCCCCCCCCCCC4.",
    ".4CCCCCCCCCCCCCCCCCCCCCCCCCCCC4.",
    ".4CCC333333CCCCCCCCCCCCCCCCCCC4.",
    ".4CCC3BBBB3CCCCCCCCCCCCCCCCCCC4.",
    ".4CCC333333CCCCCCCCCCCCCCCCCCC4.",
    ".4CCC3BBBB3CCCCCCCCCCCCCCCCCCC4.",
    ".4CCC333333CCCCCCCCCCCCCCCCCCC4.",
    ".4CCCCCCCCCCCCCCCCCCCCCCCCCCCC4.",
    ".4CCCCCCCCCCCCCCCCCCCCCCCCCCCC4.",
    ".4CCCFFFFCCFFFFCCFFFFCCFFFFCCC4.",
    ".4CCCFFFFCCFFFFCCFFFFCCFFFFCCC4.",
    ".4CCCCCCCCCCCCCCCCCCC999BBBCCC4.",
    ".4CCCCCCCCCCCCCCCCCC99999BBBCC4.",
    ".4CCC7777777777CCCCC99999BBBCC4.",
    ".4CCCCCCCCCCCCCCCCCC99999BBBCC4.",
    ".4CCCCCCCCCCCCCCCCCCC999BBBCCC4.",
    ".4CCCCCCCCCCCCCCCCCCCCCCCCCCCC4.",
    "..4444444444444444444444444444..",
    "................................",
};

const char* const ICON_16[] = {
    ".........8.8.8..",
    "........8FFFF8..",
    "........8F88F8..",
    "........8FFFF8..",
    "........8F88F8..",
    ".44444444444444.",
    "4CCCCCCCCCCCCCC4",
    "4CB3BCCCCCCCCCC4",
    "4CBBBCCCCCCCCCC4",
    "4CCCCCCCCCCCCCC4",
    "4CFFFCFFFCFFFCC4",
    "4CCCCCCCCCCCCCC4",
    "4CCCCCCCCC99BBC4",
    "4CCCCCCCCCCCCCC4",
    ".44444444444444.",
    "................",
};

const IconImage ICON_IMAGES[] = {
    {32, 32, ICON_32},
    {16, 16, ICON_16},
};

const IconResource ICONS[] = {
    {IDR_MAINFRAME, ICON_IMAGES, 2},
};

}  // namespace

const PaletteColour ICON_PALETTE[ICON_COLOURS] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

const IconResource* loadicon(std::int16_t id) {
    for (const IconResource& icon : ICONS) {
        if (icon.id == id) {
            return &icon;
        }
    }
    return nullptr;
}

std::int16_t iconpixel(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::int16_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::int16_t>(c - 'A' + 10);
    }
    return -1;
}

}  // namespace korvane

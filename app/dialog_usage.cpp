// The usage dialog and the About box (see dialog_usage.hpp).
#include "app/dialog_usage.hpp"

namespace korvane {

// Nothing in the About box is set up at run time; the template holds its icon, its text and its OK
// button.
AboutDialog::AboutDialog() : CDialog(IDD_ABOUTBOX) {}

AboutDialog::~AboutDialog() = default;

void AboutDialog::DoDataExchange() {}

// The icon is loaded once here and then serves as the big and small icon, the minimised picture
// and the drag icon.
UsageDialog::UsageDialog(CDialog* parent) : CDialog(IDD_USAGE_DIALOG, parent), m_hIcon(loadicon(IDR_MAINFRAME)) {}

UsageDialog::~UsageDialog() = default;

void UsageDialog::DoDataExchange() {}

std::int32_t UsageDialog::OnInitDialog() {
    CDialog::OnInitDialog();

    CMenu* sysmenu = GetSystemMenu(false);
    if (sysmenu != nullptr) {
        const char* about = loadstring(IDS_ABOUTBOX);
        // An empty string adds neither the separator nor the entry, so the menu never ends in a
        // bare separator.
        if (about[0] != '\0') {
            sysmenu->AppendMenu(MF_SEPARATOR);
            sysmenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }

    SetIcon(m_hIcon, ICON_BIG);
    SetIcon(m_hIcon, ICON_SMALL);
    return 1;
}

void UsageDialog::OnSysCommand(std::uint32_t id, std::int32_t lparam) {
    // The mask ignores the low four bits, so 0x0013 & 0xFFF0 = 0x0010 also opens the About box.
    if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
        AboutDialog about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(id, lparam);
    }
}

void UsageDialog::OnPaint() {
    if (IsIconic()) {
        EraseBackground();
        std::int16_t cxicon = getsystemmetrics(SM_CXICON);
        std::int16_t cyicon = getsystemmetrics(SM_CYICON);
        CellRect rect = GetClientRect();
        // Integer division truncates towards zero, also for a negative
        // difference on a desktop narrower than the icon.
        std::int16_t x = static_cast<std::int16_t>((rect.width - cxicon + 1) / 2);
        std::int16_t y = static_cast<std::int16_t>((rect.height - cyicon + 1) / 2);
        // With a 79-cell width and a 4-cell icon, x = (79 - 4 + 1) / 2 = 38; the +1 puts the odd
        // spare cell on the left.
        DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

const IconResource* UsageDialog::OnQueryDragIcon() { return m_hIcon; }

}  // namespace korvane

// The usage dialog shown for an empty command line, and its About box.
//
// UsageDialog (template 102) states the command-line format and the sort
// field codes; OK, Enter, Esc and Close end it. OnInitDialog appends a
// separator and the About entry (string 101, command IDM_ABOUTBOX) to its
// system menu and gives the dialog icon 128 as its big and small icon.
// OnSysCommand runs the About box for every command whose value with the low
// four bits cleared is IDM_ABOUTBOX, and hands every other command to the
// default handling. Minimised (the terminal too small even for its smallest
// window, 79 x 22 cells), the dialog paints its icon centred on the terminal
// and nothing else; the line below it that names that size is the dialog
// machinery's (dialog.hpp).
//
// AboutDialog (template 100) shows the icon and the version; OK, Enter, Esc
// and Close end it and the usage dialog goes on.
#pragma once

#include <cstdint>

#include "app/dialog.hpp"

namespace korvane {

// The system-menu command of the About entry.
inline constexpr std::uint32_t IDM_ABOUTBOX = 0x0010;

class AboutDialog : public CDialog {
public:
    AboutDialog();
    ~AboutDialog() override;

    void DoDataExchange() override;
};

class UsageDialog : public CDialog {
public:
    explicit UsageDialog(CDialog* parent = nullptr);
    ~UsageDialog() override;

    void DoDataExchange() override;
    std::int32_t OnInitDialog() override;
    void OnSysCommand(std::uint32_t id, std::int32_t lparam) override;
    void OnPaint() override;
    const IconResource* OnQueryDragIcon() override;

private:
    const IconResource* m_hIcon;  // icon 128, loaded by the constructor; static data, never released
};

}  // namespace korvane

// The usage dialog of an empty command line (see usage.hpp).
//
// With a terminal on both standard input and standard output the usage
// dialog runs on it until the user ends it. Otherwise (a script, a pipe, a
// job without a terminal), or when ncurses cannot drive the terminal, the
// dialog's texts go to standard output instead, one line each, in template
// order: the caption, then the text of every visible static control, a
// multi-line text giving one output line per line. Buttons are commands to
// click, not texts to read, and are left out.
//
// A signal that ends the dialog (SIGINT, SIGTERM, SIGHUP) ends the process by
// that same signal once the terminal is restored, so that the caller sees the
// process killed as it would be without the dialog.
#include "app/usage.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "app/dialog.hpp"
#include "app/dialog_terminal.hpp"
#include "app/dialog_usage.hpp"
#include "app/res/resources.hpp"

namespace korvane {

namespace {

// Prints the usage dialog's texts; 0, or 1 (with a message on standard
// error) when standard output cannot take them.
std::int32_t printusage() {
    const DialogTemplate* tmpl = finddialog(IDD_USAGE_DIALOG);
    bool ok = tmpl != nullptr;
    if (ok) {
        ok = std::fputs(tmpl->caption, stdout) >= 0 && std::fputc('\n', stdout) != EOF;
        for (std::int16_t i = 0; ok && i < tmpl->ncontrols; ++i) {
            const DialogControl& c = tmpl->controls[i];
            if (c.cls != ControlClass::Static || (c.style & WS_VISIBLE) == 0 ||
                (c.style & SS_TYPEMASK) == SS_ICON) {
                continue;
            }
            std::int16_t n = labellines(c.text);
            for (std::int16_t k = 0; ok && k < n; ++k) {
                LabelLine line;
                labelline(c.text, k, (c.style & SS_NOPREFIX) != 0, line);
                ok = std::fwrite(line.text, 1, static_cast<std::size_t>(line.length), stdout) ==
                         static_cast<std::size_t>(line.length) &&
                     std::fputc('\n', stdout) != EOF;
            }
        }
    }
    int err = errno;
    if (std::fflush(stdout) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "korvane32: cannot write the usage text: %s\n",
                     tmpl == nullptr ? "no usage dialog" : std::strerror(err));
        return 1;
    }
    return 0;
}

}  // namespace

std::int32_t showusage() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return printusage();
    }
    std::int32_t sig = 0;
    {
        TerminalDesktop terminal;
        if (!terminal.start()) {
            return printusage();
        }
        setdesktop(&terminal);
        {
            UsageDialog dlg(nullptr);
            dlg.DoModal();
        }
        setdesktop(nullptr);
        sig = terminal.stop();
    }
    if (sig != 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return 0;
}

}  // namespace korvane

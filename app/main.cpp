// Program entry: takes the long options out of the arguments and hands the
// rest, as one command-line text, to the application object.
//
// The process does exactly one thing: the help or version text, the usage
// dialog or one batch run. Its exit status is 0 after a written report or
// histogram, after the usage dialog and after --help or --version; 2 after
// the syntax-error message or a usage error of the long options; 1 after
// every other failure.
#include <csignal>
#include <string>

#include "app/options.hpp"
#include "app/report_app.hpp"
#include "platform/msgbox.hpp"
#include "platform/stdfds.hpp"
#include "report/batch.hpp"

int main(int argc, char* argv[]) {
    // Before anything is opened: a closed standard descriptor would be
    // handed to the output file, and messages would land in it.
    if (!korvane::openstdfds()) {
        return korvane::EXIT_FAILED;
    }
    // A write past the file-size limit must fail with EFBIG and be reported
    // like any failed write, not end the process silently.
    std::signal(SIGXFSZ, SIG_IGN);
    const korvane::CommandLine cl = korvane::parseargs(argc, argv);
    switch (cl.action) {
        case korvane::CommandLine::Action::HELP:
            return korvane::printinfo(korvane::HELP_TEXT);
        case korvane::CommandLine::Action::VERSION:
            return korvane::printinfo(korvane::VERSION_TEXT);
        case korvane::CommandLine::Action::USAGE_ERROR:
            korvane::msgbox("KORVANE32 ERROR", cl.error.c_str());
            return korvane::EXIT_SYNTAX;
        case korvane::CommandLine::Action::RUN:
            break;
    }
    const int count = static_cast<int>(cl.args.size());
    std::string problem;
    if (!korvane::checkarguments(count, cl.args.data(), cl.positions.data(), &problem)) {
        korvane::msgbox("KORVANE32 ERROR", problem.c_str());
        return korvane::EXIT_SYNTAX;
    }
    korvane::sidefiles = korvane::SideFiles{cl.summary, cl.charges, cl.chart};
    korvane::strictnotes = cl.strict;
    korvane::ReportApp app(korvane::cmdlinetext(count, cl.args.data()));
    return app.InitInstance();
}

// Program entry: hands the command line to the application object.
//
// The process does exactly one thing: the usage dialog or one batch run.
// Its exit status is what the application object returns: 0 after a written
// report or histogram and after the usage dialog, 2 after the syntax-error
// message, 1 after every other failure.
#include <csignal>

#include "app/report_app.hpp"

int main(int argc, char* argv[]) {
    // A write past the file-size limit must fail with EFBIG and be reported
    // like any failed write, not end the process silently.
    std::signal(SIGXFSZ, SIG_IGN);
    korvane::ReportApp app(korvane::cmdlinetext(argc, argv));
    return app.InitInstance();
}

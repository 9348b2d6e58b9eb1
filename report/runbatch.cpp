// The batch run driver: from the argument check to the last file put in
// place.
//
// runbatch checks the count, reads the options, opens and checks the
// transaction file, makes sure that nothing of the user's can be lost,
// takes the run's date and time once and then writes either the activity
// histogram or the settlement report. Every way out sets runstatus: 0 after
// a written report or histogram, 2 after the syntax-error message, a long
// option the run cannot take (--charges with -HIST, --chart without it) or
// a file that the run refuses to read or replace for what it holds, 1
// after every other failure, each one told to the user in a message.
//
// Every file the run writes, the output and the side files alike, goes
// through platform/outfile.hpp. Before anything is opened for writing:
// - The transaction file is opened once, without waiting (a FIFO would
//   otherwise block the open), and checked on that descriptor: it must be
//   a regular file, since the index build reads it and reads records back
//   by seeking. It is read only through that descriptor (runtransfd).
// - Every output path is resolved (links followed, directory canonical),
//   and the transaction file, the output, "qindex.xxx" in the current
//   directory and the side files must all be different files, decided on
//   the resolved files (platform/fileid.hpp).
// - Every output path must be writable as it will be written.
// - The output must be new, empty, or an earlier report or histogram of
//   this program; the transaction file must not be one (the two names
//   swapped). Both are refused otherwise, with status 2.
//
// At the end, with every result checked: the output and the side files
// are flushed and synced, the index is closed, and the transaction file
// must be as it was when the run began (same size and modification time);
// only then are all the files renamed into place, the output first, and
// their directories synced. A run that fails anywhere before leaves every
// path as it was and no temporary file; "qindex.xxx" stays, as after every
// run, except when the build failed or the index could not be closed.
// Interrupting signals remove the temporary files and an index the run
// made, and end the process by the same signal.
#include "report/runbatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.hpp"
#include "platform/fileid.hpp"
#include "platform/msgbox.hpp"
#include "platform/outfile.hpp"
#include "account/account.hpp"
#include "report/batch.hpp"
#include "account/sidefiles.hpp"
#include "report/notes.hpp"
#include "report/sortindex.hpp"

namespace korvane {
namespace {

constexpr char SYNTAX_CAPTION[] = "KORVANE32 ERROR";
constexpr char FILE_CAPTION[] = "KORVAN32 ERROR";

// Bytes looked at of the beginning of a file: enough for how a settlement
// report ("\r\n" and its title line) and a histogram ("\f", its title and
// "\r\n") begin in a file.
constexpr std::size_t START_MAX = std::max(sizeof REPORT_TITLE + 1, sizeof HISTOGRAM_TITLE + 2);

// The sort fields by code, as the syntax-error text names them.
constexpr const char* FIELD_NAMES[] = {"none",          "seq number",         "date/time",
                                       "server number", "credit card number", "credit card type"};

// The output of the run; how it is written, and its file.
OutFile output;

// The transaction file as it was when the run began.
struct stat transat {};

// What a file that is not a regular one is, for the message refusing it.
const char* filekind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISFIFO(mode)) {
        return "a pipe (FIFO), not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device, not a regular file";
    }
    return "not a regular file";
}

// True when the n bytes at start are how an output of this program begins
// (or all of a beginning that was cut short).
bool isouroutput(const char* start, std::size_t n) {
    const std::string report = std::string("\r\n") + REPORT_TITLE;
    const std::string histogram = std::string("\f") + HISTOGRAM_TITLE + "\r\n";
    for (const std::string& begin : {report, histogram}) {
        if (std::memcmp(start, begin.data(), std::min(n, begin.size())) == 0) {
            return true;
        }
    }
    return false;
}

// Opens the transaction file into runtransfd and gives its identity;
// false after a message when it cannot be opened or is not a regular file.
bool opentrans(const char* path, FileId* id) {
    // O_NONBLOCK only keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || fd > 32767) {
        const int reason = fd > 32767 ? EMFILE : errno;
        if (fd >= 0) {
            ::close(fd);
        }
        msgboxf(FILE_CAPTION, "Cannot Open Transaction File\r\n%s\r\n%s", path,
                std::strerror(reason));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        msgboxf(FILE_CAPTION, "Transaction File Is Not A Regular File\r\n%s\r\n%s", path,
                filekind(st.st_mode));
        return false;
    }
    runtransfd = static_cast<std::int16_t>(fd);
    transat = st;
    *id = FileId{true, false, st.st_dev, st.st_ino, {}};
    return true;
}

// 1 when the transaction file does not begin as an output of this program;
// 0 after a message saying that the names may have been swapped.
std::int16_t checktransstart(const char* transpath) {
    char start[START_MAX];
    const ssize_t n = ::pread(runtransfd, start, sizeof start, 0);
    if (n <= 0 || !isouroutput(start, static_cast<std::size_t>(n))) {
        return 1;  // a read that fails is the build's to report
    }
    msgboxf(SYNTAX_CAPTION,
            "Transaction File Is A Report Of korvane32\r\n%s\r\nIt begins as a report or a "
            "histogram: the transaction file and the output file may have been given the wrong "
            "way round",
            transpath);
    return 0;
}

// 1 when the output is new, empty or an earlier output of this program;
// 0 after a message otherwise.
std::int16_t checkoutputstart(const char* outpath) {
    char start[START_MAX];
    const long n = outpeek(output, start, sizeof start);
    if (n == 0 || (n > 0 && isouroutput(start, static_cast<std::size_t>(n)))) {
        return 1;
    }
    msgboxf(SYNTAX_CAPTION,
            "Output File Is Not A Report Of korvane32\r\n%s\r\nThe run replaces only an earlier "
            "report or histogram of its own: remove the file or name another output file",
            outpath);
    return 0;
}

// 1 when the transaction file, the output file, the index file and the
// side files are all different files and each output can be written;
// 0 after a message otherwise.
std::int16_t checkfiles(const char* transpath, const FileId& transid, const char* outpath,
                        const FileId& indexid) {
    if (const char* reason = outresolve(&output, outpath)) {
        msgboxf(FILE_CAPTION, "Cannot Create Output File\r\n%s\r\n%s", outpath, reason);
        return 0;
    }
    const FileId& outid = output.id;
    if (samefile(transid, outid)) {
        msgboxf(FILE_CAPTION, "Output File Cannot Be The Transaction File\r\n%s", outpath);
        return 0;
    }
    if (samefile(transid, indexid)) {
        msgboxf(FILE_CAPTION, "Transaction File Cannot Be The Index File %s\r\n%s", INDEX_FILE,
                transpath);
        return 0;
    }
    if (samefile(outid, indexid)) {
        msgboxf(FILE_CAPTION, "Output File Cannot Be The Index File %s\r\n%s", INDEX_FILE,
                outpath);
        return 0;
    }
    if (const char* reason = outcheck(output)) {
        msgboxf(FILE_CAPTION, "Cannot Create Output File\r\n%s\r\n%s", outpath, reason);
        return 0;
    }
    return checksidefiles(transid, outid, indexid);
}

// 1 when the transaction file has the size and modification time it had
// when the run began; 0 after a message otherwise.
std::int16_t checktransunchanged(const char* transpath) {
    struct stat now {};
    if (::fstat(runtransfd, &now) == 0 && now.st_size == transat.st_size &&
        now.st_mtim.tv_sec == transat.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == transat.st_mtim.tv_nsec) {
        return 1;
    }
    msgboxf(FILE_CAPTION,
            "Cannot Use Transaction File\r\n%s\r\nthe transaction file changed during the run",
            transpath);
    return 0;
}

// Puts the output and the side files in place. 1 when all are; 0 after a
// message naming the file that could not be and those already in place.
std::int16_t commitfiles(const char* outpath) {
    OutFile* files[4] = {&output};
    const char* titles[4] = {"Output File"};
    const int count = 1 + listsidefiles(files + 1, titles + 1);
    const int failed = outcommit(files, count);
    if (failed < 0) {
        return 1;
    }
    const int reason = errno;
    std::string placed;
    for (int i = 0; i < failed && i < count; ++i) {
        placed += (placed.empty() ? "" : ", ") + files[i]->given;
    }
    if (failed == count) {
        msgboxf(FILE_CAPTION, "Cannot Sync The Directories Of The Files\r\n%s\r\nThe files are "
                              "in place but may not outlast a power loss\r\n%s",
                placed.c_str(), std::strerror(reason));
        return 0;
    }
    const std::string already =
        placed.empty() ? std::string() : "Already in place: " + placed + "\r\n";
    msgboxf(FILE_CAPTION, "Cannot Put %s In Place\r\n%s\r\n%s%s", titles[failed],
            failed == 0 ? outpath : files[failed]->given.c_str(), already.c_str(),
            std::strerror(reason));
    return 0;
}

std::int16_t normfield(std::int16_t field) {
    return field >= SORT_NONE && field <= SORT_CARDTYPE ? field : SORT_SEQNO;
}

bool isoption(const char* token) {
    return std::strcmp(token, "-SP") == 0 || std::strcmp(token, "-SS") == 0 ||
           std::strcmp(token, "-HIST") == 0;
}

// Notes the value token of option (null when the option was not given)
// when it is no plain number (an optional sign and decimal digits) or the
// number as written is no sort field (65539 is not, though its low 16 bits
// make field 3); field: the value as read.
void notevalue(const char* option, const char* token, std::int16_t field) {
    if (token == nullptr) {
        return;
    }
    const char* digits = token + (*token == '-' || *token == '+' ? 1 : 0);
    const bool number = *digits != '\0' && std::strspn(digits, "0123456789") == std::strlen(digits);
    const long written = std::strtol(token, nullptr, 10);
    if (number && written >= SORT_NONE && written <= SORT_CARDTYPE) {
        return;
    }
    const std::int16_t used = normfield(field);
    addnote("%s %s is %s: field %d (%s) is used", option, token,
            number ? "not a sort field (0 to 5)" : "not a number", static_cast<int>(used),
            FIELD_NAMES[used]);
}

// Notes the tokens past the count kept, from the command-line text rest.
void notepassedover(std::int32_t count, const char* rest) {
    if (rest == nullptr || *rest == '\0') {
        return;
    }
    int more = 0;
    for (const char* p = rest; *p != '\0';) {
        p += std::strspn(p, " ");
        if (*p != '\0') {
            ++more;
            p += std::strcspn(p, " ");
        }
    }
    const std::size_t first = std::strcspn(rest, " ");
    addnote("only %d arguments are read, long options aside: %d more, from \"%.*s\" on, were "
            "passed over",
            static_cast<int>(count), more, static_cast<int>(first), rest);
}

// 1 when the run may go on: --strict is not given, or nothing was noted;
// 0 after the notes and a message otherwise.
std::int16_t passnotes(const char* transpath) {
    if (!strictnotes || notecount() == 0) {
        return 1;
    }
    printnotes(transpath);
    msgboxf(FILE_CAPTION,
            "Run Failed On Its Notes (--strict)\r\n%s\r\nThe output file and the side files "
            "are as they were",
            transpath);
    return 0;
}

// Ends the run: finishes the files, closes the index and, when all of that
// and the run itself succeeded and --strict finds no note, puts every file
// in place and prints the notes; otherwise removes every temporary file.
// Sets runstatus. done: the report or the histogram was written completely
// to the stream; facts: what the summary says of the run (null before the
// run began). 1 when the run succeeded.
std::int16_t finishrun(const char* outpath, bool done, const RunFacts* facts = nullptr) {
    outstream = nullptr;
    bool succeeded = done && facts != nullptr;
    // The index is closed first, since closing it writes it: a close that
    // fails fails the run before the files are finished, with the index's
    // own message.
    succeeded = finishindex() != 0 && succeeded;
    if (succeeded && !outfinish(&output)) {
        msgboxf(FILE_CAPTION, "Cannot Write Output File\r\n%s\r\n%s", outpath,
                std::strerror(errno));
        succeeded = false;
    }
    succeeded = succeeded && finishsidefiles(*facts) != 0;
    succeeded = succeeded && checktransunchanged(facts->transpath) != 0;
    if (succeeded) {
        addaccountnotes(facts->histogram);
    }
    succeeded = succeeded && passnotes(facts->transpath) != 0;
    succeeded = succeeded && commitfiles(outpath) != 0;
    if (!succeeded) {
        outdiscard(&output);
        discardsidefiles();
    }
    endindex();
    if (runtransfd >= 0) {
        ::close(runtransfd);
        runtransfd = -1;
    }
    outrelease();
    runstatus = succeeded ? EXIT_DONE : EXIT_FAILED;
    if (succeeded) {
        printnotes(facts->transpath);
    }
    return succeeded ? 1 : 0;
}

}  // namespace

std::int16_t optionvalue(const char* token) {
    long value = std::strtol(token, nullptr, 10);
    if (value > INT_MAX) {
        value = INT_MAX;
    } else if (value < INT_MIN) {
        value = INT_MIN;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)));
}

std::int16_t readoptions(std::int32_t argc, char* argv[]) {
    primaryfield = SORT_NONE;
    secondaryfield = SORT_NONE;
    std::int32_t primaryat = 0;    // the value token of the -SP in effect; 0 when none
    std::int32_t secondaryat = 0;  // likewise of -SS
    std::int32_t valueat = 0;      // the token that is the value of the one before it
    std::int16_t hist = 0;
    for (std::int32_t i = 3; i < argc; ++i) {
        // i < argc, so the value token argv[i + 1] always exists.
        if (std::strcmp(argv[i], "-SP") == 0) {
            primaryfield = optionvalue(argv[i + 1]);
            primaryat = valueat = i + 1;
        } else if (std::strcmp(argv[i], "-SS") == 0) {
            secondaryfield = optionvalue(argv[i + 1]);
            secondaryat = valueat = i + 1;
        } else if (std::strcmp(argv[i], "-HIST") == 0) {
            hist = 1;
            break;
        } else if (argv[i][0] == '-' && i != valueat) {
            addnote("%s is not an option and was passed over (the options are -SP n, -SS n "
                    "and -HIST)",
                    argv[i]);
        }
    }
    if (hist == 0) {
        // The histogram sorts by fields of its own: the values matter only here.
        if (isoption(argv[argc])) {
            addnote("%s is the last argument, which is never read as an option: add any word "
                    "after it",
                    argv[argc]);
        }
        notevalue("-SP", primaryat != 0 ? argv[primaryat] : nullptr, primaryfield);
        notevalue("-SS", secondaryat != 0 ? argv[secondaryat] : nullptr, secondaryfield);
    }
    primaryfield = normfield(primaryfield);
    secondaryfield = normfield(secondaryfield);
    return hist;
}

std::int32_t runbatch(std::int32_t argc, char* argv[]) {
    if (argc < 4) {
        msgbox(SYNTAX_CAPTION, SYNTAX_TEXT);
        runstatus = EXIT_SYNTAX;
        return 0;
    }
    const char* transpath = argv[1];
    const char* outpath = argv[2];
    clearnotes();
    // Whether the run writes the histogram is known before anything is
    // opened, so that a long option it excludes is refused first.
    const bool hist = readoptions(argc, argv) != 0;
    notepassedover(argc, passedover);
    if (hist && sidefiles.charges != nullptr) {
        msgbox(SYNTAX_CAPTION, "Option --charges Cannot Be Used With -HIST\r\nThe histogram has "
                               "no charges");
        runstatus = EXIT_SYNTAX;
        return 0;
    }
    if (!hist && sidefiles.chart != nullptr) {
        // -HIST as the last argument is the likeliest cause: say so.
        msgbox(SYNTAX_CAPTION,
               std::strcmp(argv[argc], "-HIST") == 0
                   ? "Option --chart Needs -HIST\r\n-HIST is the last argument, which is never "
                     "read as an option: add any word after it"
                   : "Option --chart Needs -HIST\r\nThe chart is drawn from the histogram");
        runstatus = EXIT_SYNTAX;
        return 0;
    }
    runstatus = EXIT_FAILED;
    // Under --strict a note on the command line fails the run before
    // anything is opened.
    if (passnotes(transpath) == 0) {
        return 0;
    }
    std::string problem;
    if (!checkepoch(&problem)) {
        msgbox(SYNTAX_CAPTION, problem.c_str());
        return 0;
    }
    // The summary and the chart are made from the lists of the account.
    resetaccount(sidefiles.summary != nullptr || sidefiles.chart != nullptr);

    FileId transid{};
    if (!opentrans(transpath, &transid)) {
        return 0;
    }
    const FileId indexid = fileid(INDEX_FILE);
    if (checkfiles(transpath, transid, outpath, indexid) == 0) {
        finishrun(outpath, false);
        return 0;
    }
    if (checktransstart(transpath) == 0 || checkoutputstart(outpath) == 0) {
        finishrun(outpath, false);
        runstatus = EXIT_SYNTAX;
        return 0;
    }
    // From here on an interrupted run removes what it made.
    outguard();
    if (!outopen(&output, true)) {
        msgboxf(FILE_CAPTION, "Cannot Create Output File\r\n%s\r\n%s", outpath,
                std::strerror(errno));
        finishrun(outpath, false);
        return 0;
    }
    outstream = output.stream;
    if (opensidefiles() == 0) {
        finishrun(outpath, false);
        return 0;
    }

    const RunFacts facts{transpath, outpath, getlocaltime(), hist};
    if (hist) {
        const bool drawn = histogram(transpath) != 0;
        finishrun(outpath, drawn, &facts);
        return 0;
    }
    initreport(primaryfield);
    if (crindex(transpath) == 0) {
        finishrun(outpath, false);
        return 0;
    }
    const bool written = writereport(outstream, transpath, facts.when) != 0;
    return finishrun(outpath, written, &facts);
}

}  // namespace korvane

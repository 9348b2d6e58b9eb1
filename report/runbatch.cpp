// The batch run driver: from the argument check to the closing of the files.
//
// runbatch checks the count, reads the options, opens the transaction file
// (only as the check that it can be opened), makes sure nothing of the
// user's can be lost, opens the output file, takes the run's date and time
// once and then writes either the activity histogram or the settlement
// report. Every way out sets runstatus: 0 after a written report or
// histogram, 2 after the syntax-error message or a long option the run
// cannot take (--charges with -HIST, --chart without it), 1 after every
// other failure, each one told to the user in a message.
//
// Guards that keep the user's files safe, all before the output is opened
// (and so before anything is truncated or the index file deleted):
// - The transaction file must be a regular file. It is opened without
//   waiting (a FIFO would otherwise block the open) and checked with fstat;
//   a directory, FIFO, socket or device is refused, since the index build
//   reads it twice and reads records back by seeking.
// - The transaction file, the output file, "qindex.xxx" in the current
//   directory and the side files (summary, charges, chart) must all be
//   different files, compared by device and inode where they exist and by
//   directory and name where they do not (platform/fileid.hpp); a missing
//   file cannot be an existing one. An output path that reaches the missing
//   index file some other way (a dangling symbolic link) is caught right
//   after the open, and the file it created is removed.
// - The side files' temporary files are made before the output is opened,
//   so a side file that cannot be written stops the run with nothing else
//   touched.
//
// At the end the output stream is flushed and closed with every result
// checked, on the report and the histogram path alike: a full disk must not
// pass for a written report. Only then are the side files put in place.
#include "report/runbatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.hpp"
#include "platform/fileid.hpp"
#include "platform/msgbox.hpp"
#include "platform/textout.hpp"
#include "report/account.hpp"
#include "report/batch.hpp"
#include "report/sidefiles.hpp"

namespace korvane {
namespace {

constexpr char SYNTAX_CAPTION[] = "KORVANE32 ERROR";
constexpr char FILE_CAPTION[] = "KORVAN32 ERROR";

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

// Opens the transaction file as the transaction stream and gives its
// identity; null after a message when it cannot be opened or is not a
// regular file.
std::FILE* opentrans(const char* path, FileId* id) {
    // O_NONBLOCK only keeps the open of a FIFO from waiting for a writer;
    // nothing is ever read through this stream.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int reason = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        msgboxf(FILE_CAPTION, "Cannot Open Transaction File\r\n%s\r\n%s", path,
                std::strerror(reason));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        msgboxf(FILE_CAPTION, "Transaction File Is Not A Regular File\r\n%s\r\n%s", path,
                filekind(st.st_mode));
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "r");
    if (stream == nullptr) {
        const int reason = errno;
        ::close(fd);
        msgboxf(FILE_CAPTION, "Cannot Open Transaction File\r\n%s\r\n%s", path,
                std::strerror(reason));
        return nullptr;
    }
    *id = FileId{true, false, st.st_dev, st.st_ino, {}};
    return stream;
}

// 1 when the transaction file, the output file and the index file are three
// different files; 0 after a message otherwise.
std::int16_t checkdistinct(const char* transpath, const FileId& transid, const char* outpath,
                           const FileId& indexid) {
    const FileId outid = fileid(outpath);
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
    return checksidefiles(transid, outid, indexid);
}

// Flushes and closes the output stream, checking every step. 1 when all of
// the output reached the file; 0 after a message naming the file.
std::int16_t closeoutput(const char* path) {
    if (outstream == nullptr) {
        return 1;
    }
    bool failed = std::ferror(outstream) != 0;
    int reason = 0;
    if (std::fflush(outstream) != 0) {
        failed = true;
        reason = errno;
    }
    if (std::fclose(outstream) != 0) {
        if (reason == 0) {
            reason = errno;
        }
        failed = true;
    }
    outstream = nullptr;
    if (!failed) {
        return 1;
    }
    if (reason == 0) {
        // The error flag came from a write of an earlier flush.
        reason = textwriteerror() != 0 ? textwriteerror() : EIO;
    }
    msgboxf(FILE_CAPTION, "Cannot Write Output File\r\n%s\r\n%s", path, std::strerror(reason));
    return 0;
}

// Closes what the run opened and sets runstatus. done: the report or the
// histogram was written completely to the stream; facts: what the summary
// says of the run (null before the run began). When the run succeeded, the
// side files are put in place and the notes printed. 1 when the run
// succeeded.
std::int16_t finishrun(const char* outpath, bool done, const RunFacts* facts = nullptr) {
    if (transstream != nullptr) {
        std::fclose(transstream);  // read-only and never read: nothing to lose
        transstream = nullptr;
    }
    // Closing the index writes it: a run whose index cannot be written
    // fails (the message names the file and the reason, and the half-made
    // file is removed).
    const bool indexed = finishindex() != 0;
    const bool written = closeoutput(outpath) != 0;
    endindex();
    bool succeeded = done && written && indexed && facts != nullptr;
    if (succeeded) {
        succeeded = commitsidefiles(*facts) != 0;
    } else {
        discardsidefiles();
    }
    runstatus = succeeded ? EXIT_DONE : EXIT_FAILED;
    if (succeeded) {
        printnotes(facts->transpath, facts->histogram);
    }
    return succeeded ? 1 : 0;
}

std::int16_t normfield(std::int16_t field) {
    return field >= SORT_NONE && field <= SORT_CARDTYPE ? field : SORT_SEQNO;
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
    std::int16_t hist = 0;
    for (std::int32_t i = 3; i < argc; ++i) {
        // i < argc, so the value token argv[i + 1] always exists.
        if (std::strcmp(argv[i], "-SP") == 0) {
            primaryfield = optionvalue(argv[i + 1]);
        } else if (std::strcmp(argv[i], "-SS") == 0) {
            secondaryfield = optionvalue(argv[i + 1]);
        } else if (std::strcmp(argv[i], "-HIST") == 0) {
            hist = 1;
            break;
        }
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
    // Whether the run writes the histogram is known before anything is
    // opened, so that a long option it excludes is refused first.
    const bool hist = readoptions(argc, argv) != 0;
    if (hist && sidefiles.charges != nullptr) {
        msgbox(SYNTAX_CAPTION, "Option --charges Cannot Be Used With -HIST\r\nThe histogram has "
                               "no charges");
        runstatus = EXIT_SYNTAX;
        return 0;
    }
    if (!hist && sidefiles.chart != nullptr) {
        msgbox(SYNTAX_CAPTION, "Option --chart Needs -HIST\r\nThe chart is drawn from the "
                               "histogram");
        runstatus = EXIT_SYNTAX;
        return 0;
    }
    runstatus = EXIT_FAILED;
    std::string problem;
    if (!checkepoch(&problem)) {
        msgbox(SYNTAX_CAPTION, problem.c_str());
        return 0;
    }
    // The summary and the chart are made from the lists of the account.
    resetaccount(sidefiles.summary != nullptr || sidefiles.chart != nullptr);

    FileId transid{};
    transstream = opentrans(transpath, &transid);
    if (transstream == nullptr) {
        return 0;
    }
    const FileId indexid = fileid(INDEX_FILE);
    if (checkdistinct(transpath, transid, outpath, indexid) == 0 || opensidefiles() == 0) {
        finishrun(outpath, false);
        return 0;
    }
    outstream = textopen(outpath);
    if (outstream == nullptr) {
        msgboxf(FILE_CAPTION, "Cannot Create Output File\r\n%s\r\n%s", outpath,
                std::strerror(errno));
        finishrun(outpath, false);
        return 0;
    }
    if (!indexid.exists && samefile(fileid(INDEX_FILE), fileid(outpath))) {
        // The output path led to the missing index file and has just created
        // it: nothing of the user's is in it.
        std::fclose(outstream);
        outstream = nullptr;
        ::unlink(INDEX_FILE);
        msgboxf(FILE_CAPTION, "Output File Cannot Be The Index File %s\r\n%s", INDEX_FILE,
                outpath);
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

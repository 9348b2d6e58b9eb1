// Sort index build and sorted retrieval: see sortindex.hpp.
//
// crindex reads the transaction file through the descriptor that the
// driver opened and checked (runtransfd; called on its own, it opens the
// path read-only), counts its records from the file size and refuses a file with
// more records than a 16-bit signed record number can carry, takes the lock
// of the current directory, creates "qindex.xxx" afresh and adds one key per
// accepted record. The build reads the file in pieces of 256 KiB into a
// static store of 4 MiB, the most a file of sortable size can hold, and
// takes the records out of it one at a time (recordreader.hpp); a final
// piece shorter than a record gets blanks behind its bytes, so nothing of
// the record read before it is ever judged or printed with it. nextrec
// walks the keys with firstkey and findkey(FIND_NEXT) and copies each
// record from the store, as the build took it: the report prints exactly
// the bytes that were filtered and indexed, with no read of the file.
//
// The index keeps its blocks in memory with its writes (KEEP_WRITES): the
// build and the report read no block of "qindex.xxx" twice and write none
// of its nodes until the index is closed (closeindex, by the driver or the
// histogram), when they go to the file in a few large writes. finishindex
// closes it so and, when those writes fail, says why and removes the file.
//
// Nothing is left out silently: a record the index refuses, a read that
// fails during the build and a record that cannot be read back all stop the
// run with a message that ends with the reason (the system's, when a
// transfer of the index failed). A build that fails after it made
// "qindex.xxx" removes it again. The build also gives the run's account its
// records: how many, the final piece, and the filter test each one failed.
// The lock is a flock on a descriptor of the current directory ("."),
// which needs no extra file; it is held from before the old index is
// deleted until endindex, and a second run in the same directory waits for
// it, saying so after a second.
#include "report/sortindex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/hugepages.hpp"
#include "platform/lockwait.hpp"
#include "platform/msgbox.hpp"
#include "platform/outfile.hpp"
#include "account/account.hpp"
#include "report/cardtype.hpp"
#include "report/fields.hpp"
#include "report/recordreader.hpp"

namespace korvane {
namespace {

constexpr char CRINDEX_CAPTION[] = "ERROR in crindex()";
constexpr char NEXTREC_CAPTION[] = "ERROR in nextrec()";
constexpr std::uint16_t INDEX_SIZE_HINT = 4000;  // node slots of an index for up to 7968 records
constexpr std::size_t PATH_TEXT = 4096;          // bytes kept of a path for messages

// Descriptor of the current directory whose flock guards "qindex.xxx";
// -1 while the lock is not held.
int lockfd = -1;

// The transaction file path of the run, kept for nextrec's messages.
char transpath[PATH_TEXT];

// Every byte the build has read of the transaction file: the first record
// and up to MAX_RECORDS after it, and room for one more, which is how a
// file that grew after it was measured shows. Static and untouched until
// read into, so a small batch costs only the pages its records fill. The
// whole 2 MiB pieces that a file's bytes will fill are asked for as huge
// pages before the reading (hugepages.hpp).
constexpr std::size_t STORE_SIZE = (static_cast<std::size_t>(MAX_RECORDS) + 2) * RECORD_SIZE;
alignas(HUGE_PAGE) char transstore[STORE_SIZE];
RecordReader reader;  // the build's reader over transstore, kept for nextrec

// Key part lengths by sort field code 0 to 5.
constexpr std::uint16_t PART_LENGTHS[6] = {0, 5, 10, 4, 16, 2};

// The full name of "qindex.xxx" in the current directory, for messages.
void indexname(char* out, std::size_t size) {
    char cwd[PATH_TEXT];
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
        std::snprintf(out, size, "%s/%s", cwd, INDEX_FILE);
    } else {
        std::snprintf(out, size, "%s", INDEX_FILE);
    }
}

// Tells the user, once, why the run has not gone on for a second.
void saywaiting(void*) {
    char cwd[PATH_TEXT];
    std::fprintf(stderr, "korvane32: waiting for another run in %s to finish with %s\n",
                 ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".", INDEX_FILE);
    std::fflush(stderr);
}

// Takes the exclusive lock of the current directory, waiting while another
// run holds it (and saying so after a second). 1 when held (also when this
// run holds it already).
std::int16_t lockindex() {
    if (lockfd >= 0) {
        return 1;
    }
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (lockwait(fd, saywaiting, nullptr) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return 0;
    }
    lockfd = fd;
    return 1;
}

// Closes the index, so that no handle outlives a build.
void dropindex() {
    if (indexhandle != nullptr) {
        closeindex(indexhandle);
        indexhandle = nullptr;
    }
}

// Ends a build that failed after it made "qindex.xxx": closes the index and
// removes the file, so that a full disk is not left fuller by a half-made
// index. The lock of the directory is still held.
void failbuild() {
    dropindex();
    ::unlink(INDEX_FILE);
}

}  // namespace

std::int16_t sortfieldcode(std::int16_t field) {
    return (field >= SORT_NONE && field <= SORT_CARDTYPE) ? field : SORT_SEQNO;
}

std::uint16_t keypartlen(std::int16_t field) {
    return PART_LENGTHS[sortfieldcode(field)];
}

std::uint16_t keypart(std::int16_t field, const TransRecord& rec, char* part) {
    switch (sortfieldcode(field)) {
        case SORT_NONE:
            return 0;
        case SORT_DATETIME:
            movebytes(rec.authdate, part, sizeof rec.authdate);
            movebytes(rec.authtime, part + sizeof rec.authdate, sizeof rec.authtime);
            return 10;
        case SORT_SERVER:
            movebytes(rec.server, part, sizeof rec.server);
            return 4;
        case SORT_CARDNO:
            movebytes(rec.cardno, part, sizeof rec.cardno);
            return 16;
        case SORT_CARDTYPE:
            movebytes(cardtype(rec.cardno), part, 2);
            return 2;
        default:  // SORT_SEQNO and every value taken as it
            part[0] = rec.seqprefix;
            movebytes(rec.seqno, part + 1, sizeof rec.seqno);
            return 5;
    }
}

void composekey(const TransRecord& rec, std::int16_t primary, std::int16_t secondary,
                std::uint16_t recno, char* key) {
    char part[KEY_PART_MAX];
    fillbytes(key, ' ', KEY_SIZE);
    // The primary part is at most 16 bytes and always fits whole.
    const std::uint16_t plen = keypart(primary, rec, part);
    movebytes(part, key, plen);
    // The secondary part takes what is left of the 26 bytes before the
    // record number.
    std::uint16_t slen = keypart(secondary, rec, part);
    if (plen + slen > KEY_PARTS_MAX) {
        slen = static_cast<std::uint16_t>(KEY_PARTS_MAX - plen);
    }
    movebytes(part, key + plen, slen);
    fmtint(recno, key + plen + slen, KEY_RECNO_LEN);
}

std::int64_t recordcount(std::int64_t size) {
    const auto rsize = static_cast<std::int64_t>(RECORD_SIZE);
    const std::int64_t records = (size + rsize - 1) / rsize - 1;
    return records > 0 ? records : 0;
}

std::uint16_t indexsizehint(std::int64_t records) {
    const std::int64_t hint = records / 2 + 16;
    if (hint <= INDEX_SIZE_HINT) {
        return INDEX_SIZE_HINT;
    }
    return hint > 32767 ? 32767 : static_cast<std::uint16_t>(hint);
}

const char* indexproblem() {
    if (ixerrno != 0) {
        return ixreason();
    }
    switch (ixerror) {
        case 4:
            return "the index file has no free node left";
        case 8:
            return std::strerror(ENOMEM);
        default:
            return "the index file is damaged";
    }
}

std::int16_t crindex(const char* path) {
    std::snprintf(transpath, sizeof transpath, "%s", path);
    if (transfd >= 0 && transfd != runtransfd) {
        ::close(transfd);
    }
    transfd = -1;
    // In a run of the driver the file is read through the descriptor that
    // the driver opened and checked, never reopened by its path: the file
    // read is the file checked. O_NONBLOCK keeps a FIFO that replaced the
    // file from blocking the open; it changes nothing for the regular file
    // that is read below.
    const int fd = runtransfd >= 0 ? runtransfd : ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (runtransfd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
        msgboxf(CRINDEX_CAPTION, "Cannot Read File\r\n%s\r\n%s", path, std::strerror(errno));
        return 0;
    }
    if (fd < 0 || fd > 32767) {
        const char* reason = fd < 0 ? std::strerror(errno) : "too many files open in the program";
        if (fd >= 0) {
            ::close(fd);
        }
        msgboxf(CRINDEX_CAPTION, "Cannot Open File\r\n%s\r\n%s", path, reason);
        return 0;
    }
    transfd = static_cast<std::int16_t>(fd);

    // Refuse what the 16-bit record numbers cannot carry before anything is
    // built or deleted.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        msgboxf(CRINDEX_CAPTION, "Cannot Open File\r\n%s\r\n%s", path, std::strerror(errno));
        return 0;
    }
    // The driver checked the path before; this checks the file actually
    // opened, which is what gets read and read back by seeking.
    if (!S_ISREG(st.st_mode)) {
        msgboxf(CRINDEX_CAPTION, "Cannot Open File\r\n%s\r\nnot a regular file", path);
        return 0;
    }
    const std::int64_t records = recordcount(st.st_size);
    if (records > MAX_RECORDS) {
        msgboxf(CRINDEX_CAPTION,
                "Too Many Records in File\r\n%s\r\n%lld records after the first; at most %d can be "
                "sorted",
                path, static_cast<long long>(records), static_cast<int>(MAX_RECORDS));
        return 0;
    }

    char ixname[PATH_TEXT + 16];
    indexname(ixname, sizeof ixname);
    if (!lockindex()) {
        msgboxf(CRINDEX_CAPTION, "Cannot Lock the Directory of the Index File\r\n%s\r\n%s", ixname,
                std::strerror(errno));
        return 0;
    }
    dropindex();
    // From here on "qindex.xxx" is this run's: an interrupted run removes it.
    outscratch(INDEX_FILE);
    if (::unlink(INDEX_FILE) != 0 && errno != ENOENT) {
        msgboxf(CRINDEX_CAPTION, "Cannot Delete Index File\r\n%s\r\n%s", ixname,
                std::strerror(errno));
        return 0;
    }
    // The run owns "qindex.xxx" under the lock: its blocks, and its writes
    // until the close, may stay in memory.
    keepimage(KEEP_WRITES);
    if (mkindex(INDEX_FILE, KEY_SIZE, indexsizehint(records)) == 0) {
        msgboxf(CRINDEX_CAPTION, "Cannot Create Index File\r\n%s\r\n%s", ixname, ixreason());
        return 0;
    }
    indexhandle = openindex(INDEX_FILE);
    if (indexhandle == nullptr) {
        msgboxf(CRINDEX_CAPTION, "Cannot Open Index File\r\n%s\r\n(index error %d)\r\n%s", ixname,
                static_cast<int>(ixerror), indexproblem());
        failbuild();
        return 0;
    }

    // The first record is read and ignored; a file shorter than a record
    // is a final piece numbered 0. The records are read into the store and
    // taken one at a time.
    RunAccount& acc = runaccount;
    startrecords();
    advisehugepages(transstore, static_cast<std::size_t>(st.st_size) < sizeof transstore
                                    ? static_cast<std::size_t>(st.st_size)
                                    : sizeof transstore);
    startreader(reader, fd, transstore, sizeof transstore);
    ssize_t n = takerecord(reader, recbuf);
    if (n > 0 && n < static_cast<ssize_t>(RECORD_SIZE)) {
        acc.finalpiece = static_cast<std::int32_t>(n);
    }
    std::int32_t recno = 1;
    while (n == static_cast<ssize_t>(RECORD_SIZE)) {
        n = takerecord(reader, recbuf);
        if (n <= 0) {
            break;
        }
        if (recno > MAX_RECORDS) {  // the file grew after it was measured
            msgboxf(CRINDEX_CAPTION,
                    "Too Many Records in File\r\n%s\r\nmore than %d records after the first", path,
                    static_cast<int>(MAX_RECORDS));
            failbuild();
            return 0;
        }
        acc.infile = recno;
        if (n < static_cast<ssize_t>(RECORD_SIZE)) {
            acc.finalpiece = static_cast<std::int32_t>(n);
            acc.finalrecno = recno;
        }
        const FilterRule rule = filterrule(recbuf);
        acc.rule[recno] = rule;
        if (rule != RULE_NONE) {
            ++acc.rejected[rule];
        } else {
            ++acc.accepted;
            composekey(recbuf, primaryfield, secondaryfield, static_cast<std::uint16_t>(recno),
                       curkey);
            if (addkey(indexhandle, curkey, static_cast<std::uint16_t>(recno), 0) == 0) {
                if (ixerrno != 0) {
                    // The disk, not the record: a block of the index could
                    // not be written (or read back).
                    msgboxf(CRINDEX_CAPTION,
                            "Cannot %s Index File\r\n%s\r\n(index error %d, adding record %d of "
                            "%s)\r\n%s",
                            ixerrwrite ? "Write" : "Read", ixname, static_cast<int>(ixerror),
                            static_cast<int>(recno), path, ixreason());
                } else {
                    msgboxf(CRINDEX_CAPTION,
                            "Cannot Add Record %d of File\r\n%s\r\nto Index File\r\n%s\r\n(index "
                            "error %d)\r\n%s",
                            static_cast<int>(recno), path, ixname, static_cast<int>(ixerror),
                            indexproblem());
                }
                failbuild();
                return 0;
            }
        }
        ++recno;
    }
    if (n < 0) {
        msgboxf(CRINDEX_CAPTION, "Cannot Read File\r\n%s\r\n%s", path, std::strerror(errno));
        failbuild();
        return 0;
    }
    return 1;
}

std::int16_t finishindex() {
    if (indexhandle == nullptr) {
        return 1;
    }
    const std::uint16_t closed = closeindex(indexhandle);
    indexhandle = nullptr;
    if (closed != 0) {
        return 1;
    }
    char ixname[PATH_TEXT + 16];
    indexname(ixname, sizeof ixname);
    msgboxf(CRINDEX_CAPTION, "Cannot Write Index File\r\n%s\r\n(index error %d)\r\n%s", ixname,
            static_cast<int>(ixerror), indexproblem());
    ::unlink(INDEX_FILE);
    return 0;
}

std::int16_t nextrec() {
    if (indexhandle == nullptr || transfd < 0) {
        fetchfailed = true;
        msgboxf(NEXTREC_CAPTION, "No Sort Index for File\r\n%s", transpath);
        return 0;
    }
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    std::uint16_t found = 0;
    if (firstfetch != 0) {
        firstfetch = 0;
        fillbytes(prevkey, ' ', KEY_SIZE);
        found = firstkey(indexhandle, curkey, &recno, &tag);
    } else {
        found = findkey(indexhandle, FIND_NEXT, curkey, &recno, &tag);
    }
    if (found == 0) {
        if (ixerror == 0) {
            return 0;  // the end of the key order
        }
        char ixname[PATH_TEXT + 16];
        indexname(ixname, sizeof ixname);
        fetchfailed = true;
        msgboxf(NEXTREC_CAPTION, "Cannot Read Index File\r\n%s\r\n(index error %d)\r\n%s",
                ixname, static_cast<int>(ixerror), indexproblem());
        return 0;
    }
    currecno = recno;
    // The records come in key order, scattered over the store: the next
    // one is on its way from memory while this one is printed.
    const std::uint16_t ahead = peeknext(indexhandle);
    if (ahead != 0) {
        readahead(reader, std::size_t{ahead} * RECORD_SIZE);
    }
    // The record as the build read it; the index holds only numbers of
    // records the build took, so a miss means a damaged index.
    if (recno == 0 || !keptrecord(reader, std::size_t{recno} * RECORD_SIZE, recbuf)) {
        fetchfailed = true;
        msgboxf(NEXTREC_CAPTION,
                "Cannot Read Record %u of File\r\n%s\r\nthe index names a record that the "
                "build did not read",
                static_cast<unsigned>(recno), transpath);
        return 0;
    }
    return 1;
}

void endindex() {
    if (lockfd >= 0) {
        ::flock(lockfd, LOCK_UN);
        ::close(lockfd);
        lockfd = -1;
    }
    if (transfd >= 0) {
        if (transfd != runtransfd) {
            ::close(transfd);  // the driver's descriptor is the driver's to close
        }
        transfd = -1;
    }
}

}  // namespace korvane

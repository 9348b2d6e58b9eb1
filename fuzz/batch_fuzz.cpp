// Fuzz target: one whole batch run per input, in-process, with its side
// files and injected faults, checked against what every file must hold.
//
// Each input becomes a command line and a transaction file. The run works in
// a private temporary directory made once per process (the current
// directory from then on), with TZ=UTC and SOURCE_DATE_EPOCH fixed, so that
// its output depends on the input alone. After resetbatch() and runbatch()
// the target checks, from a model computed here from the input bytes alone:
//
// - the exit status and the result of runbatch for the way the run must end
//   (2 after the syntax error, 1 after a refusal or a failed write, 0 after
//   a report or a histogram);
// - a run that succeeded wrote exactly the expected output: for the report,
//   the page headers, one detail line per accepted record with a gross other
//   than 0 in key order, the subtotals, the batch totals (the sums of those
//   lines' amounts), the
//   summary by card and the closing lines ending with the manual-entry line;
//   all in the 80-column layout when every figure fits its field there
//   without touching the one before it, else all in the 132-column layout;
//   for the histogram, its labels and marks;
// - the side files asked for (--summary, --charges, --chart), read back
//   with real parsers and compared with the model of the run's account
//   (account_model.hpp, sidefile_check.cpp), and each new file of mode 0600,
//   each replaced one keeping its mode;
// - a run that failed left no temporary file (here or in sub/) and every
//   earlier file of the output's and the side files' names byte for byte as
//   it was, since the files are put in place only when the whole run has
//   succeeded; except where the injected fault struck the renames, which
//   put the files in place one by one: those before the rename that failed
//   are in place and complete, the others as they were; and after a failed
//   sync of a directory, every file is in place and complete;
// - a call of the writer that failed (write, fsync, rename, the directory's
//   fsync) fails the run with status 1; a transfer of the index that failed
//   fails it, or, since the index writes a block again that it could not
//   write, leaves it to succeed with every file complete and "qindex.xxx" a
//   sound index holding every key (checked with the key index tests'
//   checker); after any fault, a "qindex.xxx" that the run made and left
//   is such a sound index (a failed build removes it); a write of the
//   writer that moves only part of its bytes changes nothing;
// - the transaction file, and an index file named as the output, are never
//   changed; a transaction file that begins as a report or a histogram is
//   refused with status 2, and a SOURCE_DATE_EPOCH past the year 9999 with
//   status 1, before anything is opened;
// - no descriptor and no stream is left open, no index handle and no lock
//   held (descriptors of the process are counted before and after), and
//   LeakSanitizer sees every allocation given back.
//
// The model is written from the documented behaviour (acceptance filter, key
// layout, report layout, histogram walk), not from the product code; only
// the card-type tables (cardtype, cardsummaryindex, cardsummaryname) are
// taken from the product, as the data they are.
//
// Input layout:
//   byte 0   transaction path: 0-223 an ordinary file under one of four
//            names (byte % 4); 224-255 one of: a missing file, a directory,
//            "qindex.xxx" itself, a FIFO
//   byte 1   bit 0: "qindex.xxx" removed before the run; bits 1-7 (v): v <
//            112 output "out.txt", else one of: "/dev/full", a file in a
//            missing directory, "qindex.xxx", a second name of the
//            transaction file
//   byte 2   side files: bits 0-2 --summary s.json, --charges c.csv,
//            --chart h.svg; bit 3 earlier files of those names and an
//            earlier report out.txt are there (mode 0640); bits 4-6: 6 the
//            first side file asked for is /dev/full, 7 it is the
//            transaction file, else as named; bit 7 the side files are in
//            sub/
//   byte 3   a fault: 0-127 none; 128-175 an injected one (below) from the
//            next two bytes; 176-191 SOURCE_DATE_EPOCH from the next
//            eight bytes (big-endian, modulo 2 * 10^12 seconds); 192-223
//            "qindex.xxx" is a directory;
//            224-255 the run's file size limit (RLIMIT_FSIZE) is
//            256 * (1 + 4 * (byte - 224)) bytes, so that writes of the index
//            or the output fail part way
//            Injected, v = byte - 128: the calls v % 8 selects (0 every call
//            of the writer, 1 its writes, 2 its file syncs, 3 its renames,
//            4 its directory syncs, 5 the index's writes, 6 its reads, 7
//            both) fail from the n-th (from 0; n the next two bytes,
//            big-endian, modulo 24, 8, 8, 8, 8, 512, 512, 512) as v / 8 says:
//            0 that call with ENOSPC, 1 with EIO, 2 every one from it with
//            ENOSPC, 3 with EIO, 4 that call moves half its bytes, 5 every
//            one from it does
//   byte 4   number of tokens after the two paths: byte % 23 (count 2-24)
//   then     one byte per token: below 200 a token of the table below
//            (byte % table size); 200 and above a raw token of 1 to 8 of the
//            following input bytes (blank and zero byte replaced)
//   rest     the transaction file, at most 64 KiB
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "btree/blockfile.hpp"
#include "btree/index_checker.hpp"
#include "fuzz/account_model.hpp"
#include "platform/outio.hpp"
#include "report/batch.hpp"
#include "report/cardtype.hpp"

namespace {

constexpr std::size_t MAX_FILE = 64 * 1024;  // bytes of a transaction file
constexpr std::size_t REC = 128;             // bytes of a record
constexpr std::size_t KEYLEN = 32;           // bytes of a sort key
constexpr char EPOCH[] = "1709647620";       // 5 March 2024 14:07 UTC, unless the input sets one

// Option tokens chosen by the input: the options, sort field values in and
// out of range, values with tails or beyond 16 or 32 bits, near misses.
const char* const TOKENS[] = {
    "-SP",   "-SS", "-HIST", "-SP", "-SS", "0",     "1",          "2",           "3",
    "4",     "5",   "6",     "-1",  "99",  "65539", "-32768",     "2x",          "-sp",
    "-hist", "x",   "\t3",   "+4",  "005", "65536", "2147483648", "-2147483649", "32767",
};
constexpr std::size_t TOKEN_COUNT = sizeof TOKENS / sizeof TOKENS[0];

const char* const TRANS_NAMES[] = {
    "t.dat",
    "BATCH.DAT",
    "sub/batch-of-the-day.dat",
    "transactions-of-every-terminal-of-the-restaurant-for-the-whole-week.dat",
};

enum class TransKind { FILE, MISSING, DIRECTORY, INDEX, FIFO };
enum class OutKind { FILE, FULL, NODIR, INDEX, ALIAS };
enum class Fault { NONE, INDEXDIR, FSIZE, EPOCH, INJECT };

int errfd = 2;         // descriptor for this target's own failure messages
std::string workdir;   // the private temporary directory
bool verbose = false;  // BATCH_FUZZ_VERBOSE set: one line per input on stderr
bool devfull = false;  // /dev/full is the character device that fails every write

[[noreturn]] void fail(const std::string& what) {
    const std::string text = "batch_fuzz: check failed: " + what + "\n";
    const ssize_t n = ::write(errfd, text.data(), text.size());
    (void)n;
    std::abort();
}

// Fails with the message when cond is false; the message is only built
// then, so that checks cost nothing on the way that passes.
#define CHECK(cond, message) \
    do {                     \
        if (!(cond)) {       \
            fail(message);   \
        }                    \
    } while (false)

// --- Files ------------------------------------------------------------------

bool exists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// True when a temporary file of a run is left in the directory dir.
bool templeft(const char* dir) {
    DIR* d = ::opendir(dir);
    bool found = false;
    while (d != nullptr && !found) {
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            break;
        }
        found = std::strncmp(e->d_name, ".korvane32-", 11) == 0;
    }
    if (d != nullptr) {
        ::closedir(d);
    }
    return found;
}

// True when bytes begin as a report or a histogram of the program (or all
// of such a beginning).
bool beginsasoutput(const std::string& bytes) {
    static const std::string starts[] = {"\r\n1                             CREDIT CARD BATCH",
                                         "\fDistribution of Credit Authorization Activity\r\n"};
    for (const std::string& start : starts) {
        const std::size_t n = std::min(bytes.size(), start.size());
        if (n > 0 && bytes.compare(0, n, start, 0, n) == 0) {
            return true;
        }
    }
    return false;
}

// The whole file, or nullopt-like: ok is false when it cannot be read.
std::string slurp(const char* path, bool* ok) {
    std::string bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    *ok = fd >= 0;
    if (fd < 0) {
        return bytes;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *ok = n == 0;
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void spill(const char* path, const std::string& bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CHECK(fd >= 0, std::string("cannot create ") + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        CHECK(n > 0, std::string("cannot write ") + path);
        done += static_cast<std::size_t>(n);
    }
    CHECK(::close(fd) == 0, std::string("cannot close ") + path);
}

int openfds() {
    DIR* d = ::opendir("/proc/self/fd");
    CHECK(d != nullptr, "cannot list /proc/self/fd");
    int n = 0;
    while (::readdir(d) != nullptr) {
        ++n;
    }
    ::closedir(d);
    return n;
}

int removeentry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

void removeworkdir() {
    if (!workdir.empty() && ::chdir("/") == 0) {
        ::nftw(workdir.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// --- The model ----------------------------------------------------------------

// atoi as the documented option values read it: C white space, a sign,
// digits; saturated to the 32-bit range; then the low 16 bits, signed.
std::int16_t optionvalue(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    v = std::clamp<long>(v, INT_MIN, INT_MAX);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

int fieldcode(std::int16_t v) {
    return v >= 0 && v <= 5 ? v : 1;
}

// atol over a text that ends at its first zero byte (no overflow is
// possible in the at most 7 characters read here).
std::int64_t textvalue(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

// An eight-character amount field: the first five characters and the last
// two, the sixth skipped.
std::int64_t amountof(const unsigned char* f) {
    return textvalue(std::string(reinterpret_cast<const char*>(f), 5) +
                     std::string(reinterpret_cast<const char*>(f + 6), 2));
}

struct Record {
    unsigned n;            // record number, 1-based after the first record
    unsigned char b[REC];  // its bytes; blanks behind a short final piece
    std::string key;       // its sort key, KEYLEN bytes
};

bool accepted(const unsigned char* r) {
    return r[8] == '1' && r[29] != 'V' && r[79] == '6' && r[66] == '.';
}

std::string keypart(int code, const unsigned char* r) {
    const auto* c = reinterpret_cast<const char*>(r);
    switch (code) {
        case 0:
            return "";
        case 2:
            return std::string(c + 9, 6) + std::string(c + 4, 4);
        case 3:
            return std::string(c + 90, 4);
        case 4:
            return std::string(c + 45, 16);
        case 5:
            return std::string(korvane::cardtype(c + 45), 2);
        default:
            return std::string(c + 15, 1) + std::string(c, 4);
    }
}

std::string sortkey(const unsigned char* r, unsigned n, int primary, int secondary) {
    const std::string p = keypart(primary, r);
    std::string s = keypart(secondary, r);
    if (p.size() + s.size() > 26) {
        s.resize(26 - p.size());
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", n);
    std::string key = p + s + digits;
    key.resize(KEYLEN, ' ');
    return key;
}

// The accepted records of file in key order.
std::vector<Record> sortedrecords(const std::string& file, int primary, int secondary) {
    std::vector<Record> out;
    for (unsigned n = 1; static_cast<std::size_t>(n) * REC < file.size(); ++n) {
        Record r{};
        r.n = n;
        std::memset(r.b, ' ', REC);
        const std::size_t at = static_cast<std::size_t>(n) * REC;
        std::memcpy(r.b, file.data() + at, std::min(REC, file.size() - at));
        if (!accepted(r.b)) {
            continue;
        }
        r.key = sortkey(r.b, n, primary, secondary);
        out.push_back(r);
    }
    std::sort(out.begin(), out.end(),
              [](const Record& a, const Record& b) { return a.key < b.key; });
    return out;
}

// Where the fields of each line kind stand, as the manual page's tables
// give them: a field is its first position and its width.
struct F {
    std::size_t pos;
    std::size_t w;
};
struct Layout {
    std::size_t width;     // characters of the line buffer
    const char* headings;  // the column headings, after their leading blank
    std::size_t dashes;
    F pct;
    std::size_t refno, orderno, date, time;
    F dgross, dtip;
    std::size_t server, cardno, expdate, authcode, code;
    F sgross, stips, scount;  // subtotal
    F tcount, tgross, ttips;  // totals
    F cgross, ctips, ccount;  // card rows
    F bgross, btips, bnet;    // the two batch lines
    F nogross, manual;
};
const Layout NARROW = {
    80, "Rf # Order    Date   Time   $-Gross $-Tips Serv Account number   Exp   Auth #", 55,
    {55, 8}, 0, 5, 12, 21, {27, 8}, {36, 6}, 43, 48, 65, 71, 78, {27, 8}, {35, 8}, {50, 4},
    {0, 4}, {27, 8}, {35, 8}, {27, 8}, {36, 7}, {47, 4}, {27, 8}, {36, 8}, {47, 8}, {27, 8},
    {31, 4}};
const Layout WIDE = {
    101,
    "Rf #  Order     Date    Time         $-Gross         $-Tips  Serv  Account number    Exp"
    "   Auth #",
    77, {77, 16}, 0, 6, 14, 24, {31, 13}, {46, 13}, 61, 67, 85, 91, 99, {31, 13}, {46, 13},
    {61, 5}, {0, 5}, {31, 13}, {46, 13}, {31, 13}, {46, 13}, {61, 5}, {31, 13}, {46, 13},
    {61, 14}, {31, 13}, {39, 5}};

// An amount of hundredths in a field of w characters: integer digits with
// no leading zeros, '.', two decimals, right-aligned, '-' in the first place
// of a negative value; it fits from -(10^(w-2) - 1) to 10^(w-1) - 1.
std::string amounttext(std::int64_t v, std::size_t w, bool* fits) {
    std::int64_t top = 1;
    for (std::size_t i = 0; i + 2 < w; ++i) {
        top *= 10;
    }
    *fits = v <= top * 10 - 1 && v >= -(top - 1);
    if (!*fits) {
        return std::string(w, '?');
    }
    const std::int64_t m = v < 0 ? -v : v;
    char buf[40];
    if (m < 100) {
        std::snprintf(buf, sizeof buf, ".%02lld", static_cast<long long>(m % 100));
    } else {
        std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(m / 100),
                      static_cast<long long>(m % 100));
    }
    std::string text(buf);
    text.insert(0, w - text.size(), ' ');
    if (v < 0) {
        text[0] = '-';
    }
    return text;
}

// A count in a field of w characters: leading zeros blank (but the last
// digit) or kept; it fits from 0 to 10^w - 1.
std::string counttext(std::int64_t v, std::size_t w, bool zerofill, bool* fits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, zerofill ? "%0*lld" : "%*lld", static_cast<int>(w),
                  static_cast<long long>(v));
    *fits = v >= 0 && std::strlen(buf) == w;
    return *fits ? std::string(buf) : std::string(w, '?');
}

// The line buffer with its terminator. A figure misfits when its field
// cannot hold it, or when it fills its field's first position while the
// position before the field holds a character (the two figures touch).
struct LineBuf {
    std::size_t width;
    bool misfit = false;
    char b[102];
    explicit LineBuf(std::size_t w) : width(w) { clear(); }
    void clear() {
        std::memset(b, ' ', width);
        b[width] = '\0';
    }
    void put(std::size_t pos, const std::string& s) { std::memcpy(b + pos, s.data(), s.size()); }
    void put(std::size_t pos, const unsigned char* p, std::size_t n) { std::memcpy(b + pos, p, n); }
    void figure(F f, const std::string& text, bool fits) {
        if (!fits || (f.pos > 0 && b[f.pos - 1] != ' ' && text[0] != ' ')) {
            misfit = true;
        }
        put(f.pos, text);
    }
    void amount(F f, std::int64_t v) {
        bool fits = false;
        const std::string t = amounttext(v, f.w, &fits);
        figure(f, t, fits);
    }
    void count(F f, std::int64_t v, bool zerofill) {
        bool fits = false;
        const std::string t = counttext(v, f.w, zerofill, &fits);
        figure(f, t, fits);
    }
    // The line as printed: up to its first zero byte.
    std::string text() const { return std::string(b, std::strlen(b)); }
};

using fuzzmodel::Sums;

// The tip percentage right-aligned in its field, a blank and '%'; the line
// ends there.
void putpercent(LineBuf& l, F f, const Sums& s) {
    if (s.tippednet <= 0) {
        return;
    }
    const double pct = static_cast<double>(s.tips) / static_cast<double>(s.tippednet) * 100.0;
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "%*.1f %%", static_cast<int>(f.w), pct);
    const std::string t(tmp);
    l.figure(f, t, t.size() - 2 == f.w);
    l.b[f.pos + t.size()] = '\0';
}

// Text as written by a text-mode stream: every line feed as CR LF.
std::string crlf(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 40);
    for (char c : s) {
        if (c == '\n') {
            out.push_back('\r');
        }
        out.push_back(c);
    }
    return out;
}

// The run's date and time as the page header shows them, month-day-year
// and hours:minutes, for a SOURCE_DATE_EPOCH of seconds (TZ is UTC).
std::string rundatetext(long long seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    CHECK(::gmtime_r(&t, &tm) != nullptr, "gmtime_r");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d  %02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
    return buf;
}

// The report in layout L; misfit tells whether some figure did not fit.
// acc receives the report's part of the run's account.
std::string reportin(const Layout& L, const std::string& path, const std::string& file,
                     int primary, int secondary, const std::string& rundate, bool* misfit,
                     fuzzmodel::Account* acc) {
    static const char* const titles[6] = {
        "", "", "Authorization Time", "Server Number", "Card Number", "Card Type"};
    static const std::size_t breaks[6] = {0, 0, 0, 4, 0, 2};
    const std::vector<Record> recs = sortedrecords(file, primary, secondary);
    const std::size_t breaklen = breaks[primary];
    std::string out;
    LineBuf l(L.width);
    int linecount = 50;
    int page = 0;
    bool first = true;
    std::string prevkey(KEYLEN, ' ');
    Sums batch;
    Sums group;
    std::int64_t notip = 0;
    std::int64_t manual = 0;
    std::int64_t cardcount[9] = {};
    std::int64_t cardgross[9] = {};
    std::int64_t cardtips[9] = {};
    acc->groups.clear();
    acc->charges.clear();
    acc->zerogross = 0;

    std::string padded = path;
    if (padded.size() < 12) {
        padded.resize(12, ' ');
    }
    auto header = [&]() {
        out += "\n1                             CREDIT CARD BATCH";
        char pg[16];
        std::snprintf(pg, sizeof pg, "%2d", page);
        const int n = static_cast<int>((" File: " + padded + rundate + "Page " + pg).size());
        const int pad = (80 - n) / 2;
        const std::string spacer(static_cast<std::size_t>(pad > 0 ? pad : 0), ' ');
        ++page;
        std::snprintf(pg, sizeof pg, "%2d", page);
        out += "\n\n File: " + padded + spacer + rundate + spacer + "Page " + pg;
        out += std::string("\n Sort by ") + titles[primary] + "     " + titles[secondary];
        out += std::string("\n\n ") + L.headings;
        linecount = 1;
    };
    // Keys compared as strings over at most breaklen bytes.
    auto samegroup = [&](const std::string& a, const std::string& b) {
        for (std::size_t i = 0; i < breaklen; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
            if (a[i] == '\0') {
                return true;
            }
        }
        return true;
    };

    std::size_t next = 0;
    for (;;) {
        if (++linecount > 50) {
            header();
        }
        const bool got = next < recs.size();
        if (!first && (!got || !samegroup(recs[next].key, prevkey))) {
            l.put(0, "Subtotal: ");
            l.put(11, reinterpret_cast<const unsigned char*>(prevkey.data()), breaklen);
            l.amount(L.sgross, group.gross);
            l.amount(L.stips, group.tips);
            l.count(L.scount, group.count, false);
            putpercent(l, L.pct, group);
            out += "\n\n " + l.text() + "\n";
            l.clear();
            acc->groups.push_back(fuzzmodel::Group{prevkey.substr(0, breaklen), group});
            group = Sums{};
            linecount += 3;
        }
        if (!got) {
            break;
        }
        const Record& r = recs[next++];
        first = false;
        prevkey = r.key;
        const std::int64_t gross = amountof(r.b + 69);
        if (gross == 0) {
            ++acc->zerogross;
            continue;
        }
        const std::int64_t tip = amountof(r.b + 61);
        const char* code = korvane::cardtype(reinterpret_cast<const char*>(r.b + 45));
        const int row = korvane::cardsummaryindex(code);
        acc->charges.push_back(fuzzmodel::Charge{
            r.n, std::string(reinterpret_cast<const char*>(r.b), REC), gross, tip, row,
            row == korvane::CARD_SUMMARY_OTHER ? std::string() : std::string(code, 2)});
        for (Sums* s : {&batch, &group}) {
            s->count += 1;
            s->gross += gross;
            s->tips += tip;
            if (tip > 0) {
                s->tippednet += gross - tip;
            }
        }
        if (tip <= 0) {
            notip += gross;
        }
        if (r.b[107] == '1') {
            ++manual;
        }
        l.amount(L.dgross, gross);
        l.amount(L.dtip, tip);
        l.put(L.refno, r.b + 117, 4);
        l.put(L.orderno, r.b + 20, 6);
        l.put(L.date, r.b + 9, 2);
        l.put(L.date + 2, "-");
        l.put(L.date + 3, r.b + 11, 2);
        l.put(L.date + 5, "-");
        l.put(L.date + 6, r.b + 13, 2);
        l.put(L.time, r.b + 4, 2);
        l.put(L.time + 2, ":");
        l.put(L.time + 3, r.b + 6, 2);
        l.put(L.server, r.b + 90, 4);
        l.put(L.cardno, r.b + 45, 16);
        l.put(L.expdate, r.b + 102, 4);
        l.put(L.authcode, r.b + 82, 6);
        l.put(L.code, std::string(code, 2));
        out += "\n " + l.text();
        l.clear();
        cardcount[row] += 1;
        cardgross[row] += gross;
        cardtips[row] += tip;
    }

    l.count(L.tcount, batch.count, false);
    l.amount(L.tgross, batch.gross);
    l.amount(L.ttips, batch.tips);
    putpercent(l, L.pct, batch);
    out += "\n " + std::string(L.dashes, '-');
    out += "\n " + l.text();
    l.clear();
    out += "\n\n Summary by card:";
    for (int row = 0; row < 9; ++row) {
        if (cardgross[row] == 0 && cardtips[row] == 0) {
            continue;
        }
        l.put(2, korvane::cardsummaryname(static_cast<std::int16_t>(row)));
        l.amount(L.cgross, cardgross[row]);
        l.amount(L.ctips, cardtips[row]);
        l.count(L.ccount, cardcount[row], false);
        out += "\n " + l.text();
        l.clear();
    }
    l.put(0, " Total Batch Settlement:");
    l.amount(L.bgross, batch.gross);
    l.amount(L.btips, batch.tips);
    l.amount(L.bnet, batch.gross - batch.tips);
    out += "\n\n " + l.text() + "\n";
    l.clear();
    l.put(0, "  CC Charges with    Tips:");
    l.amount(L.bgross, batch.gross - notip);
    l.amount(L.btips, batch.tips);
    l.amount(L.bnet, batch.gross - batch.tips - notip);
    putpercent(l, L.pct, batch);
    out += "\n " + l.text() + "\n";
    l.clear();
    l.put(0, "  CC Charges with NO Tips:");
    l.amount(L.nogross, notip);
    out += "\n " + l.text() + "\n";
    l.clear();
    l.put(0, "  CC Charges Manual Entry:");
    l.count(L.manual, manual, true);
    out += "\n " + l.text() + "\n";
    *misfit = l.misfit;
    acc->batch = batch;
    acc->notip = notip;
    acc->manual = manual;
    for (int row = 0; row < 9; ++row) {
        acc->cardcount[row] = cardcount[row];
        acc->cardgross[row] = cardgross[row];
        acc->cardtips[row] = cardtips[row];
    }
    return crlf(out);
}

// The report in the 80-column layout when every figure fits it, else in
// the 132-column layout, where every figure must fit.
std::string expectedreport(const std::string& path, const std::string& file, int primary,
                           int secondary, const std::string& rundate, fuzzmodel::Account* acc) {
    bool misfit = false;
    acc->layout = 80;
    const std::string narrow =
        reportin(NARROW, path, file, primary, secondary, rundate, &misfit, acc);
    if (!misfit) {
        return narrow;
    }
    acc->layout = 132;
    const std::string wide = reportin(WIDE, path, file, primary, secondary, rundate, &misfit, acc);
    CHECK(!misfit, "a figure the 132-column layout cannot hold");
    return wide;
}

std::int32_t nextquarter(std::int32_t b) {
    return (b + 15) % 100 <= 59 ? b + 15 : b + 55;
}

// The histogram; acc receives its label lines, the lines where its days
// begin (the first, and each wrap from 2345 to 0000, with the date of the
// key that made it) and the keys it passed over.
std::string expectedhistogram(const std::string& file, fuzzmodel::Account* acc) {
    const std::vector<Record> recs = sortedrecords(file, 2, 0);
    std::string out = "\fDistribution of Credit Authorization Activity\n\n";
    bool started = false;
    std::int32_t bucket = 0;
    char label[16];
    acc->lines.clear();
    acc->days.clear();
    acc->outofday.clear();
    for (const Record& r : recs) {
        const auto t = static_cast<std::int32_t>(textvalue(r.key.substr(6, 4)));
        if (t < 0 || t > 2399) {
            acc->outofday.push_back(fuzzmodel::OutOfDay{r.n, r.key.substr(6, 4)});
            continue;  // no quarter holds it
        }
        if (!started) {
            started = true;
            bucket = t - t % 100;
            std::snprintf(label, sizeof label, "\n%04d: ", static_cast<int>(bucket));
            out += label;
            acc->lines.push_back(fuzzmodel::Line{bucket, 0});
            acc->days.push_back(fuzzmodel::Day{0, r.key.substr(0, 6)});
        }
        while (t < bucket || t >= nextquarter(bucket)) {
            bucket = nextquarter(bucket);
            if (bucket == 2400) {
                bucket = 0;
            }
            std::snprintf(label, sizeof label, "\n%04d: ", static_cast<int>(bucket));
            out += label;
            acc->lines.push_back(fuzzmodel::Line{bucket, 0});
            if (bucket == 0) {
                acc->days.push_back(fuzzmodel::Day{
                    static_cast<std::uint32_t>(acc->lines.size() - 1), r.key.substr(0, 6)});
            }
        }
        out += 'X';
        ++acc->lines.back().marks;
    }
    return crlf(out);
}

// The records' part of the account: how many the file holds after the
// first, its final piece, and the filter test each one fails first.
void modelrecords(const std::string& file, fuzzmodel::Account* acc) {
    const std::size_t size = file.size();
    acc->infile = size > REC ? static_cast<int>((size + REC - 1) / REC - 1) : 0;
    acc->finalpiece = static_cast<int>(size % REC);
    acc->accepted = 0;
    for (int& n : acc->rejected) {
        n = 0;
    }
    acc->rejectedrecords.clear();
    for (unsigned n = 1; static_cast<std::size_t>(n) * REC < size; ++n) {
        unsigned char r[REC];
        std::memset(r, ' ', REC);
        const std::size_t at = static_cast<std::size_t>(n) * REC;
        std::memcpy(r, file.data() + at, std::min(REC, size - at));
        const int rule = r[8] != '1' ? 1 : r[29] == 'V' ? 2 : r[79] != '6' ? 3 : r[66] != '.' ? 4 : 0;
        if (rule == 0) {
            ++acc->accepted;
        } else {
            ++acc->rejected[rule];
            acc->rejectedrecords.emplace_back(n, rule);
        }
    }
}

// --- Injected faults ----------------------------------------------------------

// The system calls the target can make fail: the writer's (outio.hpp) and
// the index's transfers (blockfile.hpp).
enum CallKind { K_WRITE, K_FSYNC, K_RENAME, K_DIRSYNC, K_IXWRITE, K_IXREAD };

struct Injection {
    bool armed = false;
    int select = 0;         // 0 every writer call, 1-6 one kind (CallKind + 1), 7 every index transfer
    int err = 0;            // errno of a failed call
    bool persist = false;   // every selected call from the n-th on fails, not the n-th alone
    bool cut = false;       // the call moves part of its bytes instead of failing
    std::uint32_t n = 0;    // the selected call that fails first, counted from 0
    std::uint32_t seen = 0;  // selected calls made
    // What happened.
    bool fired = false;     // a call failed (a short index transfer is a failure too)
    int firstkind = 0;      // the kind of the first call that failed
    int renames = 0;        // rename calls made
    int failedrename = 0;   // the number (from 1) of the first rename that failed
    bool cutwrite = false;  // a write of the writer moved only part of its bytes
    std::uint32_t calls[6] = {};  // calls made, by kind
};
Injection inj;

bool selects(int kind) {
    if (inj.select == 0) {
        return kind <= K_DIRSYNC;
    }
    if (inj.select == 7) {
        return kind >= K_IXWRITE;
    }
    return inj.select - 1 == kind;
}

// 0: the call is made as it is; 1: it fails; 2: it moves part of its bytes.
int decide(int kind) {
    ++inj.calls[kind];
    if (kind == K_RENAME) {
        ++inj.renames;
    }
    if (!inj.armed || !selects(kind)) {
        return 0;
    }
    const std::uint32_t k = inj.seen++;
    if (k < inj.n || (!inj.persist && k > inj.n)) {
        return 0;
    }
    return inj.cut && (kind == K_WRITE || kind >= K_IXWRITE) ? 2 : 1;
}

// Notes a failed call and sets errno.
void failing(int kind) {
    if (!inj.fired) {
        inj.fired = true;
        inj.firstkind = kind;
        if (kind == K_RENAME) {
            inj.failedrename = inj.renames;
        }
    }
    errno = inj.cut ? EIO : inj.err;
}

ssize_t hookwrite(int fd, const void* buf, std::size_t n) {
    const int d = decide(K_WRITE);
    if (d == 1) {
        failing(K_WRITE);
        return -1;
    }
    if (d == 2 && n > 1) {
        inj.cutwrite = true;
        return ::write(fd, buf, n / 2);  // the writer must go on with the rest
    }
    return ::write(fd, buf, n);
}
// A sync that succeeds is not made: what it adds (the data on the disk
// after a power loss) cannot be seen from inside the process, and each
// costs milliseconds. The descriptor must still be an open one.
int synced(int fd) {
    return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}
int hookfsync(int fd) {
    if (decide(K_FSYNC) != 0) {
        failing(K_FSYNC);
        return -1;
    }
    return synced(fd);
}
int hookrename(const char* from, const char* to) {
    if (decide(K_RENAME) != 0) {
        failing(K_RENAME);
        return -1;
    }
    return std::rename(from, to);
}
int hookdirsync(int fd) {
    if (decide(K_DIRSYNC) != 0) {
        failing(K_DIRSYNC);
        return -1;
    }
    return synced(fd);
}
ssize_t hookpwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    const int d = decide(K_IXWRITE);
    if (d != 0) {
        failing(K_IXWRITE);
        return d == 1 ? -1 : ::pwrite(fd, buf, n / 2, offset);
    }
    return ::pwrite(fd, buf, n, offset);
}
ssize_t hookpread(int fd, void* buf, std::size_t n, off_t offset) {
    const int d = decide(K_IXREAD);
    if (d != 0) {
        failing(K_IXREAD);
        return d == 1 ? -1 : ::pread(fd, buf, n / 2, offset);
    }
    return ::pread(fd, buf, n, offset);
}

// --- One input --------------------------------------------------------------

// The side files: --summary, --charges, --chart.
constexpr int SIDES = 3;
const char* const SIDE_NAMES[SIDES] = {"s.json", "c.csv", "h.svg"};
const char* const SIDE_EARLIER[SIDES] = {"{\"earlier\": true}\n", "earlier,charges\r\n",
                                         "<svg>earlier</svg>\n"};
constexpr char EARLIER_REPORT[] =
    "\r\n1                             CREDIT CARD BATCH (an earlier report)\r\n";
enum class SideKind { FILE, FULL, TRANS };  // as named, /dev/full, the transaction file

struct Run {
    TransKind tk = TransKind::FILE;
    OutKind ok = OutKind::FILE;
    bool dropindex = false;
    bool side[SIDES] = {};
    bool earlier = false;  // earlier files of the output's and side files' names exist
    bool sub = false;      // the side files are in sub/
    SideKind sk = SideKind::FILE;  // what the first side file asked for is
    Fault fault = Fault::NONE;
    rlim_t fsize = 0;     // the file size limit of Fault::FSIZE
    long long epoch = 0;  // SOURCE_DATE_EPOCH of Fault::EPOCH
    Injection inject;     // Fault::INJECT
    std::string transpath;
    std::string outpath;
    std::string sidepath[SIDES];  // "" when not asked for
    std::vector<std::string> tokens;  // tokens 3 on
    std::string file;
};

Run decode(const std::uint8_t* data, std::size_t size) {
    Run run;
    std::size_t at = 0;
    auto take = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    const std::uint8_t t = take();
    if (t < 224) {
        run.transpath = TRANS_NAMES[t % 4];
    } else {
        static const TransKind kinds[] = {TransKind::MISSING, TransKind::DIRECTORY,
                                          TransKind::INDEX, TransKind::FIFO};
        static const char* const names[] = {"missing.dat", "sub", "qindex.xxx", "fifo"};
        run.tk = kinds[(t - 224) % 4];
        run.transpath = names[(t - 224) % 4];
    }
    const std::uint8_t o = take();
    run.dropindex = (o & 1) != 0;
    const unsigned osel = o >> 1;
    run.outpath = "out.txt";
    if (osel >= 112) {
        static const OutKind kinds[] = {OutKind::FULL, OutKind::NODIR, OutKind::INDEX,
                                        OutKind::ALIAS};
        run.ok = kinds[(osel - 112) % 4];
        if (run.ok == OutKind::FULL && !devfull) {
            run.ok = OutKind::FILE;  // a system without it: an ordinary run
        }
        switch (run.ok) {
            case OutKind::FILE:
                break;
            case OutKind::FULL:
                run.outpath = "/dev/full";
                break;
            case OutKind::NODIR:
                run.outpath = "nodir/out.txt";
                break;
            case OutKind::INDEX:
                run.outpath = "qindex.xxx";
                break;
            default:
                run.outpath = "./" + run.transpath;
                break;
        }
    }
    const std::uint8_t sides = take();
    run.earlier = (sides & 8) != 0;
    run.sub = (sides & 0x80) != 0;
    const unsigned variant = (sides >> 4) & 7;
    run.sk = variant == 6 && devfull ? SideKind::FULL
             : variant == 7          ? SideKind::TRANS
                                     : SideKind::FILE;
    bool first = true;
    for (int i = 0; i < SIDES; ++i) {
        run.side[i] = (sides >> i & 1) != 0;
        if (!run.side[i]) {
            continue;
        }
        run.sidepath[i] = (run.sub ? std::string("sub/") : std::string()) + SIDE_NAMES[i];
        if (first && run.sk == SideKind::FULL) {
            run.sidepath[i] = "/dev/full";
        } else if (first && run.sk == SideKind::TRANS) {
            run.sidepath[i] = run.transpath;
        }
        first = false;
    }
    if (first) {
        run.sk = SideKind::FILE;  // no side file asked for
    }
    const std::uint8_t f = take();
    if (f >= 224) {
        run.fault = Fault::FSIZE;
        run.fsize = 256 * (1 + 4 * static_cast<rlim_t>(f - 224));
    } else if (f >= 192) {
        run.fault = Fault::INDEXDIR;
    } else if (f >= 176) {
        // Any moment up to the year 63000 or so, from the next eight bytes.
        run.fault = Fault::EPOCH;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v = v << 8 | take();
        }
        run.epoch = static_cast<long long>(v % 2000000000000ULL);
    } else if (f >= 128) {
        run.fault = Fault::INJECT;
        Injection& j = run.inject;
        j.armed = true;
        j.select = (f - 128) % 8;
        const int mode = (f - 128) / 8;  // 0 to 5
        j.err = mode % 2 == 0 ? ENOSPC : EIO;
        j.persist = mode == 2 || mode == 3 || mode == 5;
        j.cut = mode >= 4;
        const unsigned hi = take();
        const unsigned lo = take();
        // The writer makes a few calls per file, the index thousands.
        j.n = (hi << 8 | lo) % (j.select >= 1 && j.select <= 4 ? 8U : j.select == 0 ? 24U : 512U);
    }
    const unsigned ntokens = take() % 23;
    for (unsigned i = 0; i < ntokens; ++i) {
        const std::uint8_t k = take();
        if (k < 200) {
            run.tokens.emplace_back(TOKENS[k % TOKEN_COUNT]);
            continue;
        }
        std::string tok;
        const unsigned len = 1 + (k - 200) % 8;
        for (unsigned j = 0; j < len; ++j) {
            char c = static_cast<char>(take());
            tok.push_back(c == ' ' ? '_' : (c == '\0' ? '0' : c));
        }
        run.tokens.push_back(tok);
    }
    if (at < size) {
        run.file.assign(reinterpret_cast<const char*>(data + at), std::min(size - at, MAX_FILE));
    }
    return run;
}

// A file of the run's as it stands: whether it is there, its bytes, its
// permission bits.
struct Snapshot {
    std::string path;
    bool there = false;
    std::string bytes;
    mode_t mode = 0;
};

Snapshot snapshot(const std::string& path) {
    Snapshot s;
    s.path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return s;
    }
    bool ok = false;
    s.bytes = slurp(path.c_str(), &ok);
    CHECK(ok, "cannot read " + path);
    s.there = true;
    s.mode = st.st_mode & 07777;
    return s;
}

void unchanged(const Snapshot& before, const char* why) {
    const Snapshot now = snapshot(before.path);
    CHECK(now.there == before.there && now.bytes == before.bytes && now.mode == before.mode,
          std::string(why) + ": " + before.path + " changed, appeared or went away");
}

// Writes an earlier file of the run's, with a mode that a replacement keeps.
void earlierfile(const char* path, const std::string& bytes) {
    spill(path, bytes);
    CHECK(::chmod(path, 0640) == 0, std::string("chmod ") + path);
}

}  // namespace

[[noreturn]] void fuzzmodel::fuzzfail(const std::string& what) {
    fail(what);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A descriptor of the original standard error for this target's own
    // messages, since the runs are fuzzed with standard error discarded.
    errfd = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (errfd < 0) {
        errfd = 2;
    }
    verbose = std::getenv("BATCH_FUZZ_VERBOSE") != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::setenv("SOURCE_DATE_EPOCH", EPOCH, 1);
    ::tzset();
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvane-batchfuzz-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    CHECK(::mkdtemp(buf.data()) != nullptr, "mkdtemp");
    workdir = buf.data();
    CHECK(::chdir(workdir.c_str()) == 0, "chdir into the work directory");
    CHECK(::mkdir("sub", 0700) == 0, "mkdir sub");
    CHECK(::mkfifo("fifo", 0600) == 0, "mkfifo");
    struct stat st {};
    devfull = ::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
    std::atexit(removeworkdir);
    // Every call of the writer and every transfer of the index goes through
    // the target's hooks, which pass it on unless an input arms a fault.
    korvane::outio = korvane::OutIo{hookwrite, hookfsync, hookrename, hookdirsync};
    korvane::ixio.pread = hookpread;
    korvane::ixio.pwrite = hookpwrite;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvane::runstatus;
    const Run run = decode(data, size);

    // The scene: the transaction file written (for the kinds that have
    // bytes), the output and side files absent or earlier ones in their
    // place, the index file present or not.
    ::unlink("out.txt");
    for (const char* name : SIDE_NAMES) {
        ::unlink(name);
        ::unlink((std::string("sub/") + name).c_str());
    }
    if (run.dropindex) {
        ::unlink("qindex.xxx");
    }
    if (run.tk == TransKind::FILE || run.tk == TransKind::INDEX) {
        spill(run.transpath.c_str(), run.file);
    }
    if (run.earlier) {
        earlierfile("out.txt", EARLIER_REPORT);
        for (int i = 0; i < SIDES; ++i) {
            const std::string name = (run.sub ? std::string("sub/") : std::string()) + SIDE_NAMES[i];
            earlierfile(name.c_str(), SIDE_EARLIER[i]);
        }
    }
    const bool indexdir = run.fault == Fault::INDEXDIR && run.tk != TransKind::INDEX;
    if (indexdir) {
        ::unlink("qindex.xxx");
        CHECK(::mkdir("qindex.xxx", 0700) == 0, "cannot make \"qindex.xxx\" a directory");
    }
    bool hadindex = false;
    const std::string indexbefore = slurp("qindex.xxx", &hadindex);
    const std::string outpath = run.outpath;

    // The files the run may replace, in the order it puts them in place:
    // the output, then the summary, the charges file and the chart.
    std::vector<Snapshot> before;
    std::vector<int> which;  // -1 the output, else the side file
    if (run.ok == OutKind::FILE) {
        before.push_back(snapshot("out.txt"));
        which.push_back(-1);
    }
    for (int i = 0; i < SIDES; ++i) {
        if (run.side[i] && run.sidepath[i] != "/dev/full" && run.sidepath[i] != run.transpath) {
            before.push_back(snapshot(run.sidepath[i]));
            which.push_back(i);
        }
    }

    std::vector<std::string> argstore;
    argstore.push_back(run.transpath);
    argstore.push_back(run.outpath);
    for (const std::string& t : run.tokens) {
        argstore.push_back(t);
    }
    char* argv[26] = {};
    const auto count = static_cast<std::int32_t>(argstore.size());
    for (std::int32_t i = 0; i < count; ++i) {
        argv[i + 1] = argstore[static_cast<std::size_t>(i)].data();
    }

    const long long epoch = run.fault == Fault::EPOCH ? run.epoch : std::atoll(EPOCH);
    ::setenv("SOURCE_DATE_EPOCH", std::to_string(epoch).c_str(), 1);
    const int fdsbefore = openfds();
    struct rlimit oldlimit {};
    struct sigaction oldxfsz {};
    if (run.fault == Fault::FSIZE) {
        // A write past the limit must fail as a write (as the program itself
        // arranges), not raise the signal that libFuzzer takes for a finding.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        CHECK(::sigaction(SIGXFSZ, &ignore, &oldxfsz) == 0, "sigaction");
        CHECK(::getrlimit(RLIMIT_FSIZE, &oldlimit) == 0, "getrlimit");
        struct rlimit limit = oldlimit;
        limit.rlim_cur = std::min(run.fsize, oldlimit.rlim_max);
        CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
    }
    korvane::resetbatch();
    korvane::sidefiles.summary = run.side[0] ? run.sidepath[0].c_str() : nullptr;
    korvane::sidefiles.charges = run.side[1] ? run.sidepath[1].c_str() : nullptr;
    korvane::sidefiles.chart = run.side[2] ? run.sidepath[2].c_str() : nullptr;
    inj = run.inject;
    const std::int32_t result = korvane::runbatch(count, argv);
    const Injection injected = inj;
    inj = Injection{};
    if (run.fault == Fault::FSIZE) {
        CHECK(::setrlimit(RLIMIT_FSIZE, &oldlimit) == 0, "setrlimit back");
        CHECK(::sigaction(SIGXFSZ, &oldxfsz, nullptr) == 0, "sigaction back");
    }
    const int fdsafter = openfds();
    if (verbose) {
        std::fprintf(stderr,
                     "batch_fuzz: %d tokens, %zu bytes, fault %d, side files %d%d%d (%d), "
                     "injected %d (call %u of kind %d, cut write %d; calls %u %u %u %u %u %u), "
                     "status %d, result %d\n",
                     count, run.file.size(), static_cast<int>(run.fault), run.side[0],
                     run.side[1], run.side[2], static_cast<int>(run.sk), injected.fired,
                     run.inject.n, injected.fired ? injected.firstkind : -1, injected.cutwrite,
                     injected.calls[0], injected.calls[1], injected.calls[2], injected.calls[3],
                     injected.calls[4], injected.calls[5],
                     static_cast<int>(runstatus), static_cast<int>(result));
    }
    if (indexdir) {
        struct stat st {};
        CHECK(::stat("qindex.xxx", &st) == 0 && S_ISDIR(st.st_mode),
              "the directory \"qindex.xxx\" is gone");
        ::rmdir("qindex.xxx");
    }

    CHECK(fdsafter == fdsbefore, "descriptors open before the run " + std::to_string(fdsbefore) +
                                     ", after " + std::to_string(fdsafter));
    CHECK(korvane::outstream == nullptr && korvane::runtransfd < 0,
          "a stream is left open");
    CHECK(korvane::indexhandle == nullptr, "the index handle is left open");
    CHECK(!templeft("."), "a temporary file was left behind");
    CHECK(!templeft("sub"), "a temporary file was left behind in sub/");

    // Nothing of the user's changes: the transaction file, and an index file
    // that a refused run was given as its output.
    if (run.tk == TransKind::FILE || run.tk == TransKind::INDEX) {
        bool ok = false;
        const std::string now = slurp(run.transpath.c_str(), &ok);
        CHECK(ok && now == run.file, "the transaction file changed");
    }

    // What the run was asked for.
    std::int16_t primary = 0;
    std::int16_t secondary = 0;
    bool hist = false;
    for (std::int32_t i = 3; i < count; ++i) {
        const std::string& tok = argstore[static_cast<std::size_t>(i - 1)];
        if (tok == "-SP") {
            primary = optionvalue(argstore[static_cast<std::size_t>(i)].c_str());
        } else if (tok == "-SS") {
            secondary = optionvalue(argstore[static_cast<std::size_t>(i)].c_str());
        } else if (tok == "-HIST") {
            hist = true;
            break;
        }
    }

    // How the run must end.
    std::int32_t want = 0;
    bool refused = true;  // ended before the output file was opened
    if (count < 4 || (hist && run.side[1]) || (!hist && run.side[2])) {
        want = 2;
    } else if (epoch >= 253402300800LL) {  // 10000-01-01 00:00 UTC: no four-digit year
        want = 1;
    } else if (run.tk != TransKind::FILE) {
        want = 1;
    } else if (run.ok == OutKind::INDEX || run.ok == OutKind::ALIAS || run.ok == OutKind::NODIR) {
        want = 1;
    } else if (run.sk == SideKind::TRANS) {
        want = 1;
    } else if (beginsasoutput(run.file)) {
        want = 2;
    } else if (run.ok == OutKind::FULL || indexdir || run.sk == SideKind::FULL) {
        want = 1;
        refused = false;
    } else {
        refused = false;
    }
    // A call that failed fails the run; under a file size limit a run may
    // fail (the index or a file could not be written); whether it must is
    // decided below.
    CHECK(!refused || !injected.fired, "a refused run made a call of the writer or the index");
    // The index keeps a block whose write failed and writes it again later:
    // a run may survive a transfer that failed once, and is then held to
    // every file being complete, "qindex.xxx" included.
    const bool indexfault = injected.fired && injected.firstkind >= K_IXWRITE;
    if (injected.fired && !(indexfault && want == 0 && runstatus == 0)) {
        want = 1;
    }
    const bool mayfail = run.fault == Fault::FSIZE && !refused;
    CHECK(runstatus == want || (mayfail && runstatus == 1),
          "exit status " + std::to_string(runstatus) + ", expected " + std::to_string(want) +
              (injected.fired ? " after a failed call of kind " +
                                    std::to_string(injected.firstkind)
                              : std::string()));

    if (refused) {
        CHECK(result == 0, "runbatch reported a report after a refusal");
        for (const Snapshot& s : before) {
            unchanged(s, "a refused run");
        }
        if (run.ok == OutKind::INDEX || run.tk == TransKind::INDEX) {
            bool has = false;
            const std::string after = slurp("qindex.xxx", &has);
            CHECK(has == hadindex && after == indexbefore,
                  "a refused run changed or removed \"qindex.xxx\"");
        }
        if (run.ok == OutKind::NODIR) {
            CHECK(!exists("nodir"), "the missing directory appeared");
        }
        return 0;
    }
    if (runstatus != 0) {
        CHECK(result == 0, "runbatch reported a report after a failure");
    }
    // A run that made "qindex.xxx" and met a fault leaves it only sound and
    // whole: a sound index holding the key of every accepted record (a
    // build that failed removes it; one that a failure after it ended keeps
    // it, as after every run).
    if ((injected.fired || run.fault == Fault::FSIZE || runstatus != 0) &&
        injected.calls[K_IXWRITE] > 0 && exists("qindex.xxx")) {
        const korvane::testkit::IndexCheck check = korvane::testkit::checkindex("qindex.xxx");
        CHECK(check.ok(), "a run that met a fault left \"qindex.xxx\" damaged:\n" +
                              check.describe());
        const std::vector<Record> recs = sortedrecords(
            run.file, hist ? 2 : fieldcode(primary), hist ? 0 : fieldcode(secondary));
        bool same = check.entries.size() == recs.size();
        for (std::size_t i = 0; same && i < recs.size(); ++i) {
            same = check.entries[i].key == recs[i].key && check.entries[i].ptr == recs[i].n;
        }
        CHECK(same, "a run that met a fault left \"qindex.xxx\" without the key of every "
                    "accepted record");
    }

    // The files the run put in place: all of them after a success or when
    // only the sync of their directory failed; those before the rename that
    // failed; else none.
    std::size_t placed = 0;
    if (runstatus == 0 || (injected.fired && injected.firstkind == K_DIRSYNC)) {
        placed = before.size();
    } else if (injected.fired && injected.firstkind == K_RENAME) {
        placed = static_cast<std::size_t>(injected.failedrename - 1);
    }
    for (std::size_t i = placed; i < before.size(); ++i) {
        unchanged(before[i], "a failed run");
    }
    if (placed == 0) {
        return 0;
    }

    // What the files put in place must hold.
    fuzzmodel::Account acc;
    acc.transpath = run.transpath;
    acc.outpath = run.outpath;
    acc.histogram = hist;
    acc.primary = hist ? 2 : fieldcode(primary);
    acc.secondary = hist ? 0 : fieldcode(secondary);
    acc.rundate = rundatetext(epoch);
    {
        const auto tt = static_cast<std::time_t>(epoch);
        std::tm tm{};
        CHECK(::gmtime_r(&tt, &tm) != nullptr, "gmtime_r");
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
        acc.runtime = buf;
    }
    modelrecords(run.file, &acc);
    const std::string expected =
        hist ? expectedhistogram(run.file, &acc)
             : expectedreport(run.transpath, run.file, acc.primary, acc.secondary, acc.rundate,
                              &acc);
    CHECK(!(runstatus == 0 && indexfault) || exists("qindex.xxx"),
          "a run that survived a failed transfer of the index left no \"qindex.xxx\"");
    if (runstatus == 0) {
        CHECK(!mayfail || expected.size() <= run.fsize,
              "a run succeeded with output larger than the file size limit");
        CHECK(result == (hist ? 0 : 1), "runbatch result " + std::to_string(result));
    }
    for (std::size_t i = 0; i < placed; ++i) {
        const Snapshot now = snapshot(before[i].path);
        CHECK(now.there, "a run did not put " + before[i].path + " in place");
        CHECK(now.mode == (before[i].there ? before[i].mode : 0600),
              before[i].path + " has mode " + std::to_string(now.mode));
        switch (which[i]) {
            case 0:
                fuzzmodel::checksummary(now.bytes, acc);
                break;
            case 1:
                fuzzmodel::checkcharges(now.bytes, acc);
                break;
            case 2:
                fuzzmodel::checkchart(now.bytes, acc);
                break;
            default:
                if (now.bytes != expected) {
                    const std::string& output = now.bytes;
                    std::size_t at = 0;
                    while (at < output.size() && at < expected.size() &&
                           output[at] == expected[at]) {
                        ++at;
                    }
                    const std::size_t from = at > 160 ? at - 160 : 0;
                    fail(std::string(hist ? "histogram" : "report") + " differs at byte " +
                         std::to_string(at) + " (output " + std::to_string(output.size()) +
                         " bytes, expected " + std::to_string(expected.size()) +
                         ")\n--- output:\n" + output.substr(from, 320) + "\n--- expected:\n" +
                         expected.substr(from, 320));
                }
                break;
        }
    }
    return 0;
}

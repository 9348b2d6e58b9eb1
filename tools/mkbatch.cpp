// mkbatch: writes a made-up transaction file for demos, tests and benchmarks.
//
//   mkbatch --records N [--seed S] [--awkward] OUT
//
// OUT receives N + 1 records of 128 bytes: a batch header record, then N
// transaction records laid out as TransRecord (report/transrecord.hpp). The
// bytes depend on N and S alone (S defaults to 1): all randomness comes from
// a splitmix64 generator of our own, so the same command gives the same file
// on every host and with every library version.
//
// What the file holds:
//   - The header record (record 0) carries the batch's control totals:
//     "BATCH HEADER" at offsets 30-41, N as 7 zero-filled digits at 108-114,
//     and the gross and tips of the charges (accepted records with a gross
//     other than 0) in grossamt and tipamt, kept to their last 8 characters
//     (nnnnn.nn) for very large files. It is built to pass the acceptance
//     filter, so a reader that failed to skip it would visibly print and
//     count an extra charge with a blank card number.
//   - About 90 % of the transactions are accepted charges; about 2 % each
//     are rejected by exactly one filter condition (status other than '1',
//     void mark 'V', transaction code other than '6', tip with a comma or a
//     blank instead of its point), and about 2 % are accepted with a gross
//     of 0 (a third of those with a tip, which a report must not count).
//   - 4 to 8 servers (four-digit numbers), 1 to 3 terminals, each with its
//     own sequence prefix letter ('A'...) and running sequence number.
//   - Card numbers of every range of the card prefix table (14-digit Diners
//     and Carte Blanche, 15-digit American Express and EnRoute numbers, the
//     rest 16 digits, blank-padded, with a Luhn check digit), about 7 %
//     from prefixes between the ranges; one prefix in ten is a range's
//     first or last value, so inclusive bounds and the gaps next to them
//     both occur.
//   - Gross 1.00 to 500.00, mostly below 80.00; about 55 % of the charges
//     carry a tip of 5 % to 25 % of the gross, the rest a tip of 00000.00;
//     about 6 % are entered manually (entrymode '1').
//   - Dates over 1 to 3 consecutive days stored as YYMMDD, so that sorting
//     by date and time is chronological even across a month or year end;
//     times HHMM over the whole day, busiest at lunch and dinner. Records
//     are in terminal order, not in time order.
//   - Reference and order numbers counting up, six-character authorisation
//     codes, expiry dates MMYY.
//   - With --awkward, also the awkward records a real batch has: about 4 %
//     of the charges are refunds with a negative gross (-nnnn.nn, 1.00 to
//     999.99 below zero), half of them with a negative tip; about 4 % carry
//     a negative tip (0.01 to 20.00 below zero) and about 3 % a tip of
//     "-0000.00", which reads as 0; about 2 % carry a tip above their gross;
//     a third of the zero-gross records have a gross of "-0000.00"; and the
//     last transaction record is always rejected, by one of the four filter
//     conditions. The header's control totals are then signed: a negative
//     one is written -nnnn.nn with its last six digits. Without --awkward
//     the file is exactly what it was before the option existed.
//   - Every byte not named above is a blank (0x20), except offsets 126-127 of
//     every record, header included, which hold CR LF as the card system
//     writes them, so that the file reads as lines in a text viewer.
//
// Arguments are checked before anything is written: N must be 0 to 1000000
// (more than the report program accepts, for tests of its refusal), S 0 to
// 2^64 - 1, both in decimal. A bad command line gives the usage text on
// standard error and exit status 2. The file is written under a temporary
// name beside OUT and renamed to OUT only after every write, the sync and the
// close have succeeded; on any failure the temporary file is removed, OUT is
// left as it was, a message naming OUT goes to standard error and the exit
// status is 1. OUT is created with mode 0600 whatever the umask, since it
// holds card numbers; an OUT that existed is replaced by a file of that mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/transrecord.hpp"

namespace korvane {
namespace {

constexpr std::uint32_t MAX_RECORDS = 1000000;
constexpr std::uint64_t DEFAULT_SEED = 1;

const char USAGE[] =
    "usage: mkbatch --records N [--seed S] [--awkward] OUT\n"
    "  writes a transaction file OUT of a batch header record and N transaction\n"
    "  records (N from 0 to 1000000), the same bytes for the same N and seed S\n"
    "  (decimal, default 1)\n"
    "  --awkward  also make the awkward records of a real batch: refunds with a\n"
    "             negative gross, negative tips, tips of -0000.00 and above the\n"
    "             gross, zero gross written -0000.00, and a rejected last record\n";

// splitmix64: a small generator with a fixed output sequence for a seed.
struct Rng {
    std::uint64_t state;  // advanced by a fixed odd constant per draw

    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1 (n > 0); the bias of the modulo is far below
    // anything these data need.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // A number from lo to hi inclusive.
    std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
};

// One range of six-digit card prefixes and the brand code it stands for; the
// same twelve ranges the report classifies by.
struct PrefixRange {
    std::uint32_t low;    // lowest prefix, inclusive
    std::uint32_t high;   // highest prefix, inclusive
    const char* code;     // two-letter brand code
    std::uint32_t digits; // length of the card numbers generated in the range
};

constexpr PrefixRange BRAND_RANGES[] = {
    {201400, 214999, "ER", 15}, {300000, 305999, "DC", 14}, {308300, 334999, "JC", 16},
    {340000, 349999, "AX", 15}, {352800, 358999, "JC", 16}, {360100, 369999, "DC", 14},
    {370000, 379999, "AX", 15}, {380000, 389999, "DC", 14}, {393000, 394999, "CB", 14},
    {400000, 499999, "VI", 16}, {510000, 559999, "MC", 16}, {601100, 601199, "DS", 16},
};

// Prefixes between and beyond the brand ranges: no brand code. Each gap's
// ends lie right next to a range bound.
constexpr PrefixRange GAPS[] = {
    {100000, 201399, "", 16}, {215000, 299999, "", 16}, {306000, 308299, "", 16},
    {335000, 339999, "", 16}, {350000, 352799, "", 16}, {359000, 360099, "", 16},
    {390000, 392999, "", 16}, {395000, 399999, "", 16}, {500000, 509999, "", 16},
    {560000, 601099, "", 16}, {601200, 999999, "", 16},
};

// Brands by share of charges, in hundredths of a percent; the rows of
// BRAND_RANGES that carry each code are found by the code.
struct BrandShare {
    const char* code;     // brand code, or "" for a prefix between the ranges
    std::uint32_t share;  // hundredths of a percent of all card numbers
};

constexpr BrandShare BRAND_SHARES[] = {
    {"VI", 3800}, {"MC", 2600}, {"AX", 1200}, {"DS", 600}, {"DC", 400},
    {"JC", 300},  {"CB", 200},  {"ER", 200},  {"", 700},
};

// What a transaction record is made to be.
enum class Kind {
    charge,         // accepted, gross above 0
    zerogross,      // accepted, gross 0
    badstatus,      // statusflag other than '1'
    voided,         // voidflag 'V'
    badtrancode,    // trancode other than '6'
    tipnopoint,     // tipamt with ',' or ' ' where the point belongs
};

// Shares of the kinds in hundredths of a percent; the rest are charges.
constexpr std::uint32_t SHARE_BADSTATUS = 200;
constexpr std::uint32_t SHARE_VOIDED = 200;
constexpr std::uint32_t SHARE_BADTRANCODE = 200;
constexpr std::uint32_t SHARE_TIPNOPOINT = 200;
constexpr std::uint32_t SHARE_ZEROGROSS = 200;

// A calendar date.
struct Date {
    std::uint32_t year;   // full year
    std::uint32_t month;  // 1 to 12
    std::uint32_t day;    // 1 to the month's length
};

std::uint32_t monthdays(std::uint32_t year, std::uint32_t month) {
    static constexpr std::uint32_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

Date nextday(Date d) {
    if (d.day < monthdays(d.year, d.month)) {
        ++d.day;
    } else if (d.month < 12) {
        d.day = 1;
        ++d.month;
    } else {
        d.day = 1;
        d.month = 1;
        ++d.year;
    }
    return d;
}

// The choices fixed once per batch from the seed.
struct BatchPlan {
    std::uint32_t nservers;        // 4 to 8
    char servers[8][5];            // distinct four-digit server numbers
    std::uint32_t nterminals;      // 1 to 3; terminal t has sequence prefix 'A' + t
    std::uint32_t seqnext[3];      // next sequence number per terminal, 1 to 9999
    std::uint32_t ndays;           // 1 to 3
    Date days[3];                  // consecutive dates of the batch
    std::uint32_t refnext;         // next reference number, 1 to 9999
    std::uint32_t ordernext;       // next order number, 1 to 999999
};

// Running totals of the charges, for the header's control totals.
struct Totals {
    std::int64_t gross;  // hundredths; below 0 only with --awkward
    std::int64_t tips;   // hundredths; below 0 only with --awkward
};

// Writes value into exactly width characters, zero-filled, keeping the last
// width digits.
void putnum(char* dst, std::uint64_t value, std::uint32_t width) {
    for (std::uint32_t i = width; i > 0; --i) {
        dst[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Writes hundredths as the eight characters nnnnn.nn, keeping the last
// seven digits of a larger value.
void putamt(char* dst, std::uint64_t cents) {
    putnum(dst, cents / 100, 5);
    dst[5] = '.';
    putnum(dst + 6, cents % 100, 2);
}

// Writes signed hundredths: nnnnn.nn as putamt does for 0 and above,
// -nnnn.nn below 0, keeping the last six digits of a larger value.
void putsigned(char* dst, std::int64_t cents) {
    if (cents >= 0) {
        putamt(dst, static_cast<std::uint64_t>(cents));
        return;
    }
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(cents);
    dst[0] = '-';
    putnum(dst + 1, magnitude / 100, 4);
    dst[5] = '.';
    putnum(dst + 6, magnitude % 100, 2);
}

void blankrecord(TransRecord& rec) {
    std::memset(&rec, ' ', sizeof rec);
    char* bytes = reinterpret_cast<char*>(&rec);
    bytes[RECORD_SIZE - 2] = '\r';
    bytes[RECORD_SIZE - 1] = '\n';
}

void putdate(char* dst, const Date& d) {
    putnum(dst, d.year % 100, 2);
    putnum(dst + 2, d.month, 2);
    putnum(dst + 4, d.day, 2);
}

BatchPlan makeplan(Rng& rng) {
    BatchPlan plan{};
    plan.nservers = rng.between(4, 8);
    for (std::uint32_t i = 0; i < plan.nservers;) {
        std::uint32_t number = rng.between(1, 9999);
        bool taken = false;
        for (std::uint32_t j = 0; j < i; ++j) {
            taken = taken || std::atoi(plan.servers[j]) == static_cast<int>(number);
        }
        if (!taken) {
            putnum(plan.servers[i], number, 4);
            plan.servers[i][4] = '\0';
            ++i;
        }
    }
    plan.nterminals = rng.between(1, 3);
    for (std::uint32_t t = 0; t < plan.nterminals; ++t) {
        plan.seqnext[t] = rng.between(1, 5000);
    }
    plan.ndays = rng.between(1, 3);
    Date d{};
    d.year = rng.between(2023, 2027);
    d.month = rng.between(1, 12);
    d.day = rng.between(1, monthdays(d.year, d.month));
    for (std::uint32_t i = 0; i < plan.ndays; ++i) {
        plan.days[i] = d;
        d = nextday(d);
    }
    plan.refnext = rng.between(1, 9999);
    plan.ordernext = rng.between(1, 900000);
    return plan;
}

Kind pickkind(Rng& rng) {
    std::uint32_t r = rng.below(10000);
    if (r < SHARE_BADSTATUS) {
        return Kind::badstatus;
    }
    r -= SHARE_BADSTATUS;
    if (r < SHARE_VOIDED) {
        return Kind::voided;
    }
    r -= SHARE_VOIDED;
    if (r < SHARE_BADTRANCODE) {
        return Kind::badtrancode;
    }
    r -= SHARE_BADTRANCODE;
    if (r < SHARE_TIPNOPOINT) {
        return Kind::tipnopoint;
    }
    r -= SHARE_TIPNOPOINT;
    if (r < SHARE_ZEROGROSS) {
        return Kind::zerogross;
    }
    return Kind::charge;
}

// Writes a card number of the chosen brand into the 16-character field:
// digits from a six-digit prefix, random middle digits and a Luhn check
// digit, blank-padded on the right.
void putcard(char* field, Rng& rng) {
    std::uint32_t r = rng.below(10000);
    const char* code = "";
    for (const BrandShare& b : BRAND_SHARES) {
        if (r < b.share) {
            code = b.code;
            break;
        }
        r -= b.share;
    }
    const PrefixRange* rows[16];
    std::uint32_t nrows = 0;
    if (code[0] == '\0') {
        for (const PrefixRange& g : GAPS) {
            rows[nrows++] = &g;
        }
    } else {
        for (const PrefixRange& b : BRAND_RANGES) {
            if (std::strcmp(b.code, code) == 0) {
                rows[nrows++] = &b;
            }
        }
    }
    const PrefixRange& row = *rows[rng.below(nrows)];
    std::uint32_t prefix;
    std::uint32_t edge = rng.below(20);
    if (edge == 0) {
        prefix = row.low;
    } else if (edge == 1) {
        prefix = row.high;
    } else {
        prefix = rng.between(row.low, row.high);
    }

    char digits[16];
    putnum(digits, prefix, 6);
    for (std::uint32_t i = 6; i + 1 < row.digits; ++i) {
        digits[i] = static_cast<char>('0' + rng.below(10));
    }
    // Luhn: doubling every second digit counted from the check digit.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i + 1 < row.digits; ++i) {
        std::uint32_t v = static_cast<std::uint32_t>(digits[i] - '0');
        if ((row.digits - 1 - i) % 2 == 1) {
            v *= 2;
            if (v > 9) {
                v -= 9;
            }
        }
        sum += v;
    }
    digits[row.digits - 1] = static_cast<char>('0' + (10 - sum % 10) % 10);
    std::memcpy(field, digits, row.digits);
}

// Minute of the day, busiest at lunch (11:00-14:00) and dinner
// (17:30-22:00), with a fifth of the records spread over the whole day.
std::uint32_t pickminute(Rng& rng) {
    std::uint32_t r = rng.below(10);
    if (r < 2) {
        return rng.below(24 * 60);
    }
    if (r < 6) {
        return rng.between(11 * 60, 14 * 60 - 1);
    }
    return rng.between(17 * 60 + 30, 22 * 60 - 1);
}

// Gross in hundredths: mostly 1.00 to 80.00, some up to 200.00, a few up
// to 500.00.
std::uint32_t pickgross(Rng& rng) {
    std::uint32_t r = rng.below(100);
    if (r < 70) {
        return rng.between(100, 8000);
    }
    if (r < 95) {
        return rng.between(8001, 20000);
    }
    return rng.between(20001, 50000);
}

// The awkward amounts of --awkward (see the opening comment), drawn for a
// record of the given kind whose amounts gross and tip have been written:
// rewrites the amount fields it changes and updates gross and tip to the
// hundredths they now hold.
void makeawkward(TransRecord& rec, Kind kind, Rng& rng, std::int64_t& gross, std::int64_t& tip) {
    if (kind == Kind::zerogross) {
        if (rng.below(3) == 0) {
            std::memcpy(rec.grossamt, "-0000.00", 8);
        }
        return;
    }
    const std::uint32_t r = rng.below(100);
    if (r < 4) {  // a refund
        gross = -static_cast<std::int64_t>(rng.between(100, 99999));
        tip = 0;
        if (rng.below(2) == 0) {
            tip = gross * static_cast<std::int64_t>(rng.between(500, 2500)) / 10000;
        }
    } else if (r < 8) {  // a tip taken back
        tip = -static_cast<std::int64_t>(rng.between(1, 2000));
    } else if (r < 11) {  // a negative zero
        tip = 0;
        std::memcpy(rec.tipamt, "-0000.00", 8);
        return;
    } else if (r < 13) {  // more tip than gross
        tip = gross + static_cast<std::int64_t>(rng.between(1, 2000));
    } else {
        return;
    }
    putsigned(rec.grossamt, gross);
    putsigned(rec.tipamt, tip);
}

// Builds the next transaction record into rec; a charge adds its gross and
// tip to totals. awkward: --awkward was given; last: rec is the last record.
void maketransaction(TransRecord& rec, BatchPlan& plan, Rng& rng, Totals& totals, bool awkward,
                     bool last) {
    blankrecord(rec);
    Kind kind = pickkind(rng);
    if (awkward && last) {
        static constexpr Kind REJECTED[] = {Kind::badstatus, Kind::voided, Kind::badtrancode,
                                            Kind::tipnopoint};
        kind = REJECTED[rng.below(4)];
    }

    std::uint32_t t = rng.below(plan.nterminals);
    rec.seqprefix = static_cast<char>('A' + t);
    putnum(rec.seqno, plan.seqnext[t], 4);
    plan.seqnext[t] = plan.seqnext[t] % 9999 + 1;

    std::uint32_t minute = pickminute(rng);
    putnum(rec.authtime, minute / 60, 2);
    putnum(rec.authtime + 2, minute % 60, 2);
    putdate(rec.authdate, plan.days[rng.below(plan.ndays)]);

    putnum(rec.refno, plan.refnext, 4);
    plan.refnext = plan.refnext % 9999 + 1;
    putnum(rec.orderno, plan.ordernext, 6);
    plan.ordernext = (plan.ordernext + rng.between(1, 3) - 1) % 999999 + 1;

    // Servers by weight: the first ones are the busiest.
    std::uint32_t weights = plan.nservers * (plan.nservers + 1) / 2;
    std::uint32_t w = rng.below(weights);
    std::uint32_t s = 0;
    while (w >= plan.nservers - s) {
        w -= plan.nservers - s;
        ++s;
    }
    std::memcpy(rec.server, plan.servers[s], 4);

    putcard(rec.cardno, rng);
    putnum(rec.expdate, rng.between(1, 12), 2);
    putnum(rec.expdate + 2, (plan.days[0].year + rng.below(6)) % 100, 2);

    if (rng.below(5) == 0) {
        static constexpr char ALNUM[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
        for (char& c : rec.authcode) {
            c = ALNUM[rng.below(sizeof ALNUM - 1)];
        }
    } else {
        putnum(rec.authcode, rng.below(1000000), 6);
    }

    std::uint32_t mode = rng.below(100);
    rec.entrymode = mode < 6 ? '1' : mode < 46 ? '2' : mode < 80 ? '5' : '7';

    std::uint32_t gross = kind == Kind::zerogross ? 0 : pickgross(rng);
    std::uint32_t tip = 0;
    bool tipped = kind == Kind::zerogross ? rng.below(3) == 0 : rng.below(100) < 55;
    if (tipped) {
        std::uint32_t base = gross > 0 ? gross : pickgross(rng);
        tip = base * rng.between(500, 2500) / 10000;
    }
    putamt(rec.grossamt, gross);
    putamt(rec.tipamt, tip);
    std::int64_t sgross = gross;
    std::int64_t stip = tip;
    if (awkward) {
        makeawkward(rec, kind, rng, sgross, stip);
    }

    rec.statusflag = '1';
    rec.trancode = '6';
    switch (kind) {
        case Kind::charge:
            totals.gross += sgross;
            totals.tips += stip;
            break;
        case Kind::zerogross:
            break;
        case Kind::badstatus:
            rec.statusflag = rng.below(2) == 0 ? '0' : '3';
            break;
        case Kind::voided:
            rec.voidflag = 'V';
            break;
        case Kind::badtrancode:
            rec.trancode = rng.below(2) == 0 ? '5' : '7';
            break;
        case Kind::tipnopoint:
            rec.tipamt[5] = rng.below(2) == 0 ? ',' : ' ';
            break;
    }
}

void makeheader(TransRecord& rec, const BatchPlan& plan, std::uint32_t records,
                const Totals& totals) {
    blankrecord(rec);
    putnum(rec.seqno, 0, 4);
    putnum(rec.authtime, 0, 4);
    rec.statusflag = '1';
    putdate(rec.authdate, plan.days[0]);
    rec.seqprefix = 'H';
    std::memcpy(rec.unused30, "BATCH HEADER", 12);
    putsigned(rec.tipamt, totals.tips);
    putsigned(rec.grossamt, totals.gross);
    rec.trancode = '6';
    putnum(rec.unused108, records, 7);
}

// The output under construction: a temporary file beside the final path.
struct Output {
    const char* path;    // the final name, OUT
    std::string tmpname; // the temporary file's name
    int fd;              // its descriptor, -1 when closed
};

bool fail(Output& out, const char* what) {
    int err = errno;
    std::fprintf(stderr, "mkbatch: cannot %s %s: %s\n", what, out.path, std::strerror(err));
    if (out.fd >= 0) {
        ::close(out.fd);
        out.fd = -1;
    }
    if (!out.tmpname.empty()) {
        ::unlink(out.tmpname.c_str());
    }
    return false;
}

bool writeall(int fd, const char* data, std::size_t n, off_t at) {
    while (n > 0) {
        ssize_t done = ::pwrite(fd, data, n, at);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return false;
        }
        data += done;
        n -= static_cast<std::size_t>(done);
        at += done;
    }
    return true;
}

// Writes the whole file under a temporary name and renames it to out.path.
bool writebatch(Output& out, std::uint32_t records, std::uint64_t seed, bool awkward) {
    out.tmpname = std::string(out.path) + ".XXXXXX";
    out.fd = ::mkstemp(out.tmpname.data());
    if (out.fd < 0) {
        out.tmpname.clear();
        return fail(out, "create");
    }
    // The batch holds card numbers: only its owner may read it, whatever
    // the umask (mkstemp's 0600 is made sure of, not assumed).
    if (::fchmod(out.fd, 0600) != 0) {
        return fail(out, "create");
    }

    Rng rng{seed};
    BatchPlan plan = makeplan(rng);
    Totals totals{0, 0};

    // The header goes in last, once the totals are known; the transactions
    // are written from offset 128 on in blocks of 512 records.
    constexpr std::uint32_t BLOCK = 512;
    static TransRecord block[BLOCK];
    off_t at = static_cast<off_t>(RECORD_SIZE);
    std::uint32_t filled = 0;
    for (std::uint32_t i = 0; i < records; ++i) {
        maketransaction(block[filled++], plan, rng, totals, awkward, i + 1 == records);
        if (filled == BLOCK || i + 1 == records) {
            std::size_t bytes = filled * RECORD_SIZE;
            if (!writeall(out.fd, reinterpret_cast<const char*>(block), bytes, at)) {
                return fail(out, "write");
            }
            at += static_cast<off_t>(bytes);
            filled = 0;
        }
    }
    TransRecord header;
    makeheader(header, plan, records, totals);
    if (!writeall(out.fd, reinterpret_cast<const char*>(&header), RECORD_SIZE, 0)) {
        return fail(out, "write");
    }
    if (::fsync(out.fd) != 0) {
        return fail(out, "write");
    }
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
        return fail(out, "close");
    }
    if (::rename(out.tmpname.c_str(), out.path) != 0) {
        return fail(out, "rename temporary file to");
    }
    return true;
}

// Reads text made only of decimal digits as a number not above limit.
bool parsenum(const char* text, std::uint64_t limit, std::uint64_t& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    std::uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        if (v > (limit - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

int usage(const char* problem) {
    std::fprintf(stderr, "mkbatch: %s\n%s", problem, USAGE);
    return 2;
}

int run(int argc, char** argv) {
    bool haverecords = false;
    bool haveseed = false;
    bool awkward = false;
    std::uint64_t records = 0;
    std::uint64_t seed = DEFAULT_SEED;
    const char* path = nullptr;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--records") == 0) {
            if (haverecords) {
                return usage("--records given twice");
            }
            if (i + 1 >= argc || !parsenum(argv[i + 1], MAX_RECORDS, records)) {
                return usage("--records needs a number from 0 to 1000000");
            }
            haverecords = true;
            ++i;
        } else if (std::strcmp(arg, "--seed") == 0) {
            if (haveseed) {
                return usage("--seed given twice");
            }
            if (i + 1 >= argc || !parsenum(argv[i + 1], UINT64_MAX, seed)) {
                return usage("--seed needs a number from 0 to 18446744073709551615");
            }
            haveseed = true;
            ++i;
        } else if (std::strcmp(arg, "--awkward") == 0) {
            if (awkward) {
                return usage("--awkward given twice");
            }
            awkward = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg[0] == '-' || arg[0] == '\0') {
            return usage(arg[0] == '\0' ? "empty output file name" : "unknown option");
        } else if (path != nullptr) {
            return usage("more than one output file");
        } else {
            path = arg;
        }
    }
    if (!haverecords) {
        return usage("--records is required");
    }
    if (path == nullptr) {
        return usage("no output file given");
    }

    Output out{path, std::string(), -1};
    return writebatch(out, static_cast<std::uint32_t>(records), seed, awkward) ? 0 : 1;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) { return korvane::run(argc, argv); }

// The authorisation activity histogram: one line per quarter of an hour,
// labelled with the quarter's start (HHMM), followed by one X per accepted
// record whose authorisation time falls in that quarter.
//
// histogram builds the sort index on date and time (primary field 2,
// secondary 0), so each key holds authdate in bytes 0-5 and authtime in
// bytes 6-9, and walks the keys in order without reading the records back.
// The bucket starts at the full hour of the first key and only moves
// forward, a quarter at a time, writing a label for every quarter it enters;
// after 2345 it wraps to 0000, so a later date at an earlier hour walks on
// through midnight. A key whose time is below 0000 or above 2399 could never
// be reached by the walk: it is passed over without a mark and leaves the
// bucket where it is. Every time from 0000 to 2399 lies in one of the 96
// quarters, so the walk for one key writes at most 96 labels.
//
// The index is closed at the end, so "qindex.xxx" is left complete on disk;
// the handle is then null and the lock is still held until endindex. A
// close that fails fails the histogram and removes the index.
//
// When the run keeps an account, it records the label lines as written:
// the first quarter, how many lines, the marks of each line that has some,
// and where each day of the walk begins (the first line, and every wrap
// from 2345 to 0000, with the date of the key that made it); and every key
// passed over with its record and time.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "platform/msgbox.hpp"
#include "account/account.hpp"
#include "report/batch.hpp"
#include "report/fields.hpp"
#include "report/sortindex.hpp"

namespace korvane {
namespace {

constexpr std::int32_t DAY_END = 2400;      // the bucket after 2345
constexpr std::int32_t LATEST_TIME = 2399;  // latest time a bucket can hold

// The HHMM time of the key in curkey.
std::int32_t keytime() {
    return fldtoi(curkey + 6, 4);
}

bool inday(std::int32_t t) {
    return t >= 0 && t <= LATEST_TIME;
}

// Records that a day of the walk begins at the label line just written.
void startday(HistogramAccount& h) {
    DayStart day{h.lines - 1, {}};
    movebytes(curkey, day.date, sizeof day.date);
    h.days.push_back(day);
}

void label(std::int32_t bucket) {
    std::fprintf(outstream, "\n%04d: ", static_cast<int>(bucket));
    if (runaccount.keeplists) {
        HistogramAccount& h = runaccount.histogram;
        if (h.lines == 0) {
            h.first = static_cast<std::int16_t>(bucket);
        }
        ++h.lines;
        if (h.lines == 1 || bucket == 0) {
            startday(h);
        }
    }
}

void mark() {
    std::fputc('X', outstream);
    if (runaccount.keeplists) {
        HistogramAccount& h = runaccount.histogram;
        const std::uint32_t line = h.lines - 1;
        if (h.marked.empty() || h.marked.back().line != line) {
            h.marked.push_back(MarkedLine{line, 0});
        }
        ++h.marked.back().marks;
    }
}

// Records a key whose time no quarter of the day holds.
void passover(std::uint16_t recno) {
    if (runaccount.keeplists) {
        OutOfDayAccount key{recno, {}};
        movebytes(curkey + 6, key.time, sizeof key.time);
        runaccount.histogram.outofday.push_back(key);
    }
}

// Reports a key walk that ended on an index failure rather than at the end
// of the keys. 1 when the walk simply ended.
std::int16_t walkended() {
    if (ixerror == 0) {
        return 1;
    }
    msgboxf("ERROR in histogram()", "Cannot Read Index File\r\n%s\r\n(index error %d)\r\n%s",
            INDEX_FILE, static_cast<int>(ixerror), indexproblem());
    return 0;
}

// Closes the index, which writes it; a failure of that is the run's.
std::int16_t closewith(std::int16_t result) {
    return finishindex() != 0 ? result : 0;
}

}  // namespace

std::int16_t nextquarter(std::int16_t t) {
    const std::int32_t next = std::int32_t{t} + 15;
    return static_cast<std::int16_t>(next % 100 <= 59 ? next : std::int32_t{t} + 55);
}

std::int16_t histogram(const char* path) {
    primaryfield = SORT_DATETIME;
    secondaryfield = SORT_NONE;
    if (crindex(path) == 0) {
        return 0;
    }
    std::fprintf(outstream, "\f%s\n\n", HISTOGRAM_TITLE);
    starthistogram();

    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    std::uint16_t found = firstkey(indexhandle, curkey, &recno, &tag);
    // The first bucket comes from the first key whose time lies in the day.
    while (found != 0 && !inday(keytime())) {
        passover(recno);
        found = findkey(indexhandle, FIND_NEXT, curkey, &recno, &tag);
    }
    if (found == 0) {
        return closewith(walkended());
    }
    std::int32_t t = keytime();
    std::int32_t bucket = t - t % 100;
    label(bucket);
    while (found != 0) {
        t = keytime();
        if (inday(t)) {
            while (t < bucket || t >= nextquarter(static_cast<std::int16_t>(bucket))) {
                bucket = nextquarter(static_cast<std::int16_t>(bucket));
                if (bucket == DAY_END) {
                    bucket = 0;
                }
                label(bucket);
            }
            mark();
        } else {
            passover(recno);
        }
        found = findkey(indexhandle, FIND_NEXT, curkey, &recno, &tag);
    }
    return closewith(walkended());
}

}  // namespace korvane

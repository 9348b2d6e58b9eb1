// The run's summary: its exact account as one JSON object.
//
// The members and their order are the program's interface (the man page
// documents them): what the run was given and when it ran, what happened
// to every record of the transaction file, and the figures of the report
// (totals, one object per subtotal line, all nine rows of the summary by
// card) or of the histogram (one object per label line, and the keys whose
// time no quarter holds). Amounts are strings of the exact 64-bit sums in
// hundredths ("-12.50", "142237.95"); counts are numbers; a tip percentage
// is the text the report prints without its blanks and '%', or null where
// the report prints none. Text from the command line or the records keeps
// its bytes: valid UTF-8 stays as it is, every other byte becomes the
// character of the same code, so that nothing is lost and the document is
// always valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace korvane {

// What the summary says of the run itself.
struct RunFacts {
    const char* transpath;  // the transaction file as given
    const char* outpath;    // the output file as given
    RunTime when;           // the moment of the page headers
    bool histogram;         // -HIST: the histogram was written, not the report
};

// Room for the text of headertime and its terminator: five digits for each
// of the five 16-bit fields and the separators, rounded up.
inline constexpr std::size_t HEADER_TIME_MAX = 32;

// The run's date and time as the page headers of the report show them,
// "MM-DD-YYYY  HH:MM" (two blanks), into out with a terminator; returns the
// length.
std::size_t headertime(const RunTime& when, char out[HEADER_TIME_MAX]);

// Writes the summary of the run that has just succeeded, from the run's
// account and the sort fields it used, to out: a JSON text ending with a
// line feed, written as it is made, so that its length costs no memory. A
// failed write shows in the stream's error flag.
void writesummary(std::FILE* out, const RunFacts& facts);

// bytes as valid UTF-8: well-formed UTF-8 sequences as they are, every other
// byte as the character of its code (U+0080 to U+00FF).
std::string utf8text(std::string_view bytes);

// The same for the n bytes at bytes, written into out, which has room for
// 2 * n bytes (each byte takes at most two); no terminator. Returns the
// length written. The charges file's text fields are encoded by it, so
// that they give the same characters as the summary's strings.
std::size_t utf8encode(const char* bytes, std::size_t n, char* out);

}  // namespace korvane

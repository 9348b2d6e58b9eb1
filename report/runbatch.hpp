// The batch run driver's own pieces: the syntax-error text and the reading
// of the options. runbatch itself is declared in batch.hpp.
//
// Options are tokens 3 to count - 1 of the command line, each compared as a
// whole, byte for byte and case-sensitively, with "-SP", "-SS" and "-HIST".
// The token after "-SP" or "-SS" is its value, and is itself examined next
// like any other token; the last token is never examined, though it can be a
// value. A later option wins over an earlier one. A sort field outside 0 to 5
// is taken as 1 (sequence number), the field the key composition uses for it,
// so the report's tables are only read at 0 to 5.
//
// What the user may not have meant is noted (notes.hpp), and nothing else
// changes for it: an examined token that begins with '-' and is no option
// (unless it is the value of the -SP or -SS before it, as "-5" is), and,
// for the report (the histogram sorts by fields of its own), "-SP", "-SS"
// or "-HIST" as the last token, and the value of the -SP or -SS in effect
// when it is not a plain number (an optional sign and decimal digits) or
// not a sort field, with the field used instead.
#pragma once

#include <cstdint>

namespace korvane {

// The text of the syntax-error message, caption "KORVANE32 ERROR".
inline constexpr char SYNTAX_TEXT[] =
    "Syntax error: KORVANE32 <trans file> <output file> [-SP n] [-SS n] [-HIST]\r\n"
    "    Sort Fields:\r\n"
    "           0 = none\r\n"
    "           1 = seq number\r\n"
    "           2 = date/time\r\n"
    "           3 = server number\r\n"
    "           4 = credit card number\r\n"
    "           5 = credit card type";

// The value of an option token as the C library's atoi reads it (leading
// white space, an optional sign, decimal digits up to the first other
// character; 0 without digits; a number beyond the 32-bit range saturates),
// cut to its low 16 bits as a signed value.
std::int16_t optionvalue(const char* token);

// Reads the options of argv[3..argc-1] into primaryfield and secondaryfield
// (set to 0 first), then takes a field outside 0 to 5 as 1, adding the
// notes above. Returns 1 when "-HIST" was met (nothing after it is
// examined), else 0.
std::int16_t readoptions(std::int32_t argc, char* argv[]);

}  // namespace korvane

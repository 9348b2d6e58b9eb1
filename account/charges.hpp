// The charges file: one CSV row per charge of the settlement report.
//
// RFC 4180 text with CR LF line ends: a header row, then one row per charge
// in report order, written as the report prints the charge's detail line.
// Text fields are the record's bytes (not trimmed) in UTF-8 as the run's
// summary gives them: valid UTF-8 as it stands, every other byte as the
// character of its code, so the file is always UTF-8 text; date and time
// as the detail line shows them; the card number with its characters 7 to
// 12 replaced by '*', since a full card number does not belong in a
// spreadsheet. A text field from the record whose first character is '=',
// '+', '-', '@', a tab or a carriage return begins with an apostrophe, so
// that no spreadsheet takes the cell for a formula. Amounts are whole as in
// the run's summary ("45.50", "-0.05") and counts as digits, both as they
// are; the card code empty when no range matches and the brand name of its
// row of the summary by card; manual 1 or 0. A field that holds a comma, a
// double quote, a carriage return or a line feed is quoted, its quotes
// doubled.
#pragma once

#include <cstdint>
#include <cstdio>

#include "report/transrecord.hpp"

namespace korvane {

// The charges file of the run while the report is written; null when the
// run keeps none.
extern std::FILE* chargesstream;

// Writes the header row.
void writechargeshead(std::FILE* out);

// Writes the row of one charge: record number, the record, its gross and
// tip in hundredths and its card code (two characters, blanks for none).
void writechargerow(std::FILE* out, const TransRecord& rec, std::uint16_t recno,
                    std::int32_t gross, std::int32_t tip, const char* code);

}  // namespace korvane

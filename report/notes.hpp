// The notes of a run: what it passed over or took otherwise than it was
// written, and what the data was like, said on standard error.
//
// Notes are gathered while the run goes on, in the order they arise, and
// printed only when the run has succeeded, after its files are in place,
// one line each: "korvane32: note: FILE: TEXT", FILE the transaction file
// as given. Nothing else goes to standard error on success. Under --strict
// (strictnotes) a run that has a note fails instead: the driver prints the
// notes, then its message, and puts no file in place.
//
// What is noted: tokens of the command line that were not read as the user
// may have meant them (an option as the last token, a token that begins
// with '-' and is no option, a sort value that is no number or no sort
// field, tokens past the ones kept), a transaction file with no record
// after the first or none accepted, one that is not a whole number of
// records, a report in the 132-column layout, a chart that folds its days.
#pragma once

#include <cstdint>

namespace korvane {

// Forgets every note gathered.
void clearnotes();

// Adds a note, its text formatted with printf rules (without the leading
// "korvane32: note: FILE: " and without a line end).
void addnote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The number of notes gathered.
std::int32_t notecount();

// The text of note i (0 to notecount() - 1), as addnote made it.
const char* notetext(std::int32_t i);

// Prints every note gathered on standard error, one line each, with
// transpath as the file.
void printnotes(const char* transpath);

}  // namespace korvane

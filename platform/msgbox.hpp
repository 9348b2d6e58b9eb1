// Message boxes for a terminal program.
//
// A message box has a caption, a text and an OK button. On a terminal the
// caption and the text go to standard error, one after the other, with the
// text's CR LF pairs written as plain line ends; the run does not wait for a
// key.
#pragma once

#include <cstdarg>
#include <string>

namespace korvane {

// The text that printf rules make of format and args, whatever its length.
std::string vformat(const char* format, std::va_list args);

// Writes the caption and the text to standard error.
void msgbox(const char* caption, const char* text);

// Formats the text with printf rules, then shows it as msgbox does.
void msgboxf(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korvane

// The usage dialog of an empty command line.
//
// On a terminal the usage dialog (with the About box in its system menu) runs
// modally until the user ends it. When standard input or output is not a
// terminal, or the terminal cannot be driven, the dialog's texts are printed
// to standard output in template order instead.
#pragma once

#include <cstdint>

namespace korvane {

// Shows the usage dialog; returns the process exit status (0).
std::int32_t showusage();

}  // namespace korvane

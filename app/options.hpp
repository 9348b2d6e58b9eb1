// The long options of the command line.
//
// Arguments that begin with "--" are long options wherever they stand,
// until an argument "--", which ends them and is itself dropped. A long
// option with a value takes it as "--name=VALUE" or from the next argument,
// whatever that holds. The long options and their values are taken out of
// the arguments before the command-line text is formed, so the tokens of
// the batch run are exactly what they would be without them.
//
//   --help            the usage on standard output, exit 0
//   --version         "korvane32 1.0" on standard output, exit 0
//   --summary FILE    also write the run's account to FILE (JSON)
//   --charges FILE    also write the charges of the report to FILE (CSV)
//   --chart FILE      also draw the histogram in FILE (SVG)
//   --strict          a run that would note something fails instead
//
// A side file named "-" is written to standard output; at most one of the
// three may be, and two are a usage error. The output file of the run is a
// token of the batch syntax, where "-" names a file.
//
// --help and --version act as soon as they are met. An unknown option, a
// value given to an option that takes none, and a missing or empty value
// are usage errors, reported before anything is opened. A later option
// replaces an earlier one of the same name.
#pragma once

#include <string>
#include <vector>

namespace korvane {

struct CommandLine {
    enum class Action { RUN, HELP, VERSION, USAGE_ERROR };
    Action action = Action::RUN;
    std::vector<const char*> args;  // argv[0], then the arguments of the run
    std::vector<int> positions;     // the position of each of args in argv
    const char* summary = nullptr;  // --summary FILE
    const char* charges = nullptr;  // --charges FILE
    const char* chart = nullptr;    // --chart FILE
    bool strict = false;            // --strict
    std::string error;              // the usage error's text (CR LF between lines)
};

// Takes the long options out of argv[1 .. argc-1].
CommandLine parseargs(int argc, char* argv[]);

// The text --help prints.
extern const char HELP_TEXT[];

// The text --version prints.
extern const char VERSION_TEXT[];

// Prints text on standard output; 0, or 1 after a message on standard error
// when standard output cannot take it.
int printinfo(const char* text);

}  // namespace korvane

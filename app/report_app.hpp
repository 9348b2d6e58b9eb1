// The application object: from the command line to one batch run.
//
// The program works from one command-line text, as its users have always
// typed it: the arguments after the program name joined with single spaces,
// with the characters of code 0x01 to 0x20 at its front removed. InitInstance
// looks at that text once. An empty text shows the usage dialog. Otherwise the
// text is split into tokens and handed to runbatch, and the process ends with
// the exit status the run asks for.
//
// Token rules: only the space character (0x20) separates tokens; a run of
// spaces is one separator; spaces at the end give no empty token; a tab, a
// double quote and every other byte belong to the token in which they stand
// (no quoting, no escaping). At most MAX_TOKENS tokens are kept; the rest of
// the text is not split, and the run notes that it passed it over.
//
// The token vector has MAX_TOKENS + 1 entries: entry 0 is never set to a
// token (it holds null) and never read; entries 1 to count point to token
// copies, each separately allocated, owned by the caller of splitcmdline and
// given back with freetokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

inline constexpr std::int32_t MAX_TOKENS = 24;  // tokens kept from the command line

// The command-line text of a process started with argc and argv: argv[1] to
// argv[argc - 1] joined with single spaces, leading bytes 0x01 to 0x20
// removed.
std::string cmdlinetext(int argc, const char* const argv[]);

// Whether every argument of argv[1 .. argc-1] comes through the
// command-line text as one token of its own: none is empty, none holds a
// space, and the first does not begin with a byte of code 0x01 to 0x20
// (which the text drops). Arguments that are all blank (spaces and tabs
// only, or none at all) pass: they make the empty text of the usage
// dialog. positions[i] is the place of argv[i] on the real command line,
// for the message. True, or false with the message text in problem.
bool checkarguments(int argc, const char* const argv[], const int positions[],
                    std::string* problem);

// Where splitcmdline takes its token copies from: std::malloc, unless a
// test puts an allocator there that fails.
extern void* (*tokenalloc)(std::size_t);

// Splits text into tokens stored in vec[1..count]; vec[0] is set to null.
// Returns the count (0 for an empty text), or -1 when a token copy cannot be
// allocated (nothing is then left allocated). rest, when given, is set to
// the text after the last token kept and the spaces behind it: "" when
// every token was kept.
std::int32_t splitcmdline(const char* text, char* vec[MAX_TOKENS + 1],
                          const char** rest = nullptr);

// Frees the token copies vec[1..count] and sets the entries to null.
void freetokens(std::int32_t count, char* vec[MAX_TOKENS + 1]);

class ReportApp {
public:
    // cmdline: the command-line text after the program name, as cmdlinetext
    // makes it.
    explicit ReportApp(std::string cmdline);

    // Shows the usage dialog (empty command line) or does the one batch run.
    // Returns the process exit status: that of the usage dialog, or the
    // run's runstatus.
    std::int32_t InitInstance();

private:
    std::string m_lpCmdLine;  // the command-line text, never starting with 0x01..0x20
};

}  // namespace korvane

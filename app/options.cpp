// The long options of the command line: see options.hpp.
//
// A small loop over the arguments, not getopt_long: getopt would also take
// the single-dash tokens of the batch syntax (-SP, -HIST, -1) for short
// options and reorder the arguments.
#include "app/options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvane {

const char HELP_TEXT[] =
    "Usage: korvane32 [OPTION]... TRANS-FILE OUTPUT-FILE [-SP n] [-SS n] [-HIST] LAST\n"
    "Write the settlement report of a credit-card batch, or with -HIST the\n"
    "distribution of its authorisations over the day.\n"
    "\n"
    "  -SP n            sort by field n first\n"
    "  -SS n            then by field n\n"
    "  -HIST            write the histogram of authorisations instead\n"
    "                   (the last argument is never read as an option)\n"
    "Sort fields: 0 none, 1 seq number, 2 date/time, 3 server number,\n"
    "             4 credit card number, 5 credit card type.\n"
    "\n"
    "  --summary=FILE   also write the run's exact account to FILE as JSON\n"
    "  --charges=FILE   also write the report's charges to FILE as CSV\n"
    "                   (not with -HIST)\n"
    "  --chart=FILE     with -HIST, also draw the histogram in FILE as SVG\n"
    "                   (FILE - for one of the three: standard output)\n"
    "  --strict         fail, writing nothing, where the run would note\n"
    "                   something on standard error\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end of the long options\n"
    "\n"
    "Paths cannot hold spaces. With no arguments the usage dialog is shown.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

const char VERSION_TEXT[] = "korvane32 1.0\n";

namespace {

enum class Option { HELP, VERSION, SUMMARY, CHARGES, CHART, STRICT };

struct LongOption {
    const char* name;  // without the leading "--"
    Option option;
    bool takesvalue;
};

// A new option needs an entry here and a case in the switch of parseargs; the switch has no
// default to catch one that is missing.
constexpr LongOption OPTIONS[] = {
    {"help", Option::HELP, false},
    {"version", Option::VERSION, false},
    {"summary", Option::SUMMARY, true},
    {"charges", Option::CHARGES, true},
    {"chart", Option::CHART, true},
    {"strict", Option::STRICT, false},
};

// cl is taken by copy, so the options read so far stay in the returned command line, and the hint
// follows after CR LF.
CommandLine usageerror(CommandLine cl, const std::string& text) {
    cl.action = CommandLine::Action::USAGE_ERROR;
    cl.error = text + "\r\nkorvane32 --help lists the options";
    return cl;
}

}  // namespace

int printinfo(const char* text) {
    bool ok = std::fputs(text, stdout) >= 0;
    // errno is saved straight after fputs because fflush can change it; a flush failure after a
    // failed write keeps the write's error.
    int err = errno;
    if (std::fflush(stdout) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "korvane32: cannot write to standard output: %s\n",
                     std::strerror(err));
        return 1;
    }
    return 0;
}

CommandLine parseargs(int argc, char* argv[]) {
    CommandLine cl;
    // args[0] always exists, even for argc 0, and positions stays parallel to args with 0 for it.
    cl.args.push_back(argc > 0 ? argv[0] : "korvane32");
    cl.positions.push_back(0);
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // After "--", and for every argument not starting with "--" (such as "-", "-SP" or "-1"),
        // the argument goes to the run with its position in argv.
        if (!options || std::strncmp(arg, "--", 2) != 0) {
            cl.args.push_back(arg);
            cl.positions.push_back(i);
            continue;
        }
        if (arg[2] == '\0') {
            options = false;  // "--": the arguments after it are the run's
            continue;
        }
        const char* eq = std::strchr(arg, '=');
        // For "--chart=x.svg", eq - arg is 7, so namelen is 5 and the name is "chart"; without '='
        // it is the rest of the argument.
        const std::size_t namelen = eq != nullptr ? static_cast<std::size_t>(eq - arg - 2)
                                                  : std::strlen(arg + 2);
        const LongOption* known = nullptr;
        for (const LongOption& o : OPTIONS) {
            // The lengths must match exactly, so "--sum" or "--helpme" is unknown rather than an
            // abbreviation; the names are distinct, so at most one entry matches.
            if (std::strlen(o.name) == namelen && std::strncmp(arg + 2, o.name, namelen) == 0) {
                known = &o;
            }
        }
        // Only "--" and the name are shown, so "--foo=bar" is reported as "--foo" without its
        // value.
        const std::string shown(arg, 2 + namelen);
        if (known == nullptr) {
            return usageerror(cl, "Unknown Option " + shown);
        }
        const char* value = nullptr;
        if (known->takesvalue) {
            if (eq != nullptr) {
                value = eq + 1;
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it holds: "--summary --strict" names the
                // file "--strict". ++i keeps it from being read again as an argument.
                value = argv[++i];
            }
            // Both "--summary=" and a "--summary" with nothing after it end here.
            if (value == nullptr || *value == '\0') {
                return usageerror(cl, "Option " + shown + " Needs A File Name");
            }
        } else if (eq != nullptr) {
            return usageerror(cl, "Option " + shown + " Takes No Value");
        }
        switch (known->option) {
            // Returning here leaves the later arguments unread, so a bad option after --help is
            // never reported, while one before it is.
            case Option::HELP:
                cl.action = CommandLine::Action::HELP;
                return cl;
            case Option::VERSION:
                cl.action = CommandLine::Action::VERSION;
                return cl;
            case Option::SUMMARY:
                // The value points into argv and is not copied; a later --summary replaces it.
                cl.summary = value;
                break;
            case Option::CHARGES:
                cl.charges = value;
                break;
            case Option::CHART:
                cl.chart = value;
                break;
            case Option::STRICT:
                cl.strict = true;
                break;
        }
    }
    // Standard output takes one document.
    const char* names[] = {"--summary", "--charges", "--chart"};
    // For "--summary=- --chart=-" tostdout is {"--summary", "--chart"} and the message names
    // "--summary And --chart"; with all three it names "--summary, --charges And --chart".
    const char* values[] = {cl.summary, cl.charges, cl.chart};
    std::vector<std::string> tostdout;
    for (int i = 0; i < 3; ++i) {
        if (values[i] != nullptr && std::strcmp(values[i], "-") == 0) {
            tostdout.emplace_back(names[i]);
        }
    }
    if (tostdout.size() > 1) {
        std::string named = tostdout[0];
        for (std::size_t i = 1; i < tostdout.size(); ++i) {
            named += (i + 1 == tostdout.size() ? " And " : ", ") + tostdout[i];
        }
        return usageerror(cl, "Standard Output (-) Named By " + named +
                                  "\r\nOnly one file can be written there");
    }
    return cl;
}

}  // namespace korvane

// The application object: see report_app.hpp.
//
// Splitting walks the text once: skip the spaces in front of a token, take
// the bytes up to the next space (or the end) as the token, copy it into a
// buffer of its length plus one, and stop after MAX_TOKENS tokens. The copies
// are the only memory the batch path allocates; they live until runbatch has
// returned. What is left of the text after the last token kept is handed to
// the run as passedover, which notes it.
#include "app/report_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/usage.hpp"
#include "platform/msgbox.hpp"
#include "report/batch.hpp"

namespace korvane {

std::string cmdlinetext(int argc, const char* const argv[]) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            text.push_back(' ');
        }
        text.append(argv[i]);
    }
    // Like a Windows start-up code, drop every character of code 0x01 to
    // 0x20 that stands in front of the first argument; NUL cannot occur here.
    std::size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) {
        ++start;
    }
    return text.substr(start);
}

bool checkarguments(int argc, const char* const argv[], const int positions[],
                    std::string* problem) {
    bool blank = true;
    for (int i = 1; i < argc && blank; ++i) {
        blank = std::strspn(argv[i], " \t") == std::strlen(argv[i]);
    }
    if (blank) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const std::string at = "Argument " + std::to_string(positions[i]);
        if (*arg == '\0') {
            *problem = at + " Is Empty\r\nAn empty argument cannot be given: the words after it "
                            "would take its place";
            return false;
        }
        if (std::strchr(arg, ' ') != nullptr) {
            *problem = at + " Holds A Space\r\n" + arg +
                       "\r\nPaths with spaces cannot be given: rename the file, or link it "
                       "under a name without spaces";
            return false;
        }
        const auto first = static_cast<unsigned char>(arg[0]);
        if (i == 1 && first <= 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", first);
            *problem = at + " Begins With A Character Of Code " + code +
                       "\r\nThe command line drops it in front of the first word: rename the "
                       "file, or give its path another way (./ in front)";
            return false;
        }
    }
    return true;
}

void* (*tokenalloc)(std::size_t) = std::malloc;

std::int32_t splitcmdline(const char* text, char* vec[MAX_TOKENS + 1], const char** rest) {
    for (std::int32_t i = 0; i <= MAX_TOKENS; ++i) {
        vec[i] = nullptr;
    }
    std::int32_t count = 0;
    const char* p = text;
    while (count < MAX_TOKENS) {
        while (*p == ' ') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        const char* end = std::strchr(p, ' ');
        const std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        char* copy = static_cast<char*>(tokenalloc(len + 1));
        if (copy == nullptr) {
            freetokens(count, vec);
            return -1;
        }
        std::memcpy(copy, p, len);
        copy[len] = '\0';
        ++count;
        vec[count] = copy;
        p += len;
    }
    if (rest != nullptr) {
        *rest = p + std::strspn(p, " ");
    }
    return count;
}

void freetokens(std::int32_t count, char* vec[MAX_TOKENS + 1]) {
    for (std::int32_t i = 1; i <= count && i <= MAX_TOKENS; ++i) {
        std::free(vec[i]);
        vec[i] = nullptr;
    }
}

ReportApp::ReportApp(std::string cmdline) : m_lpCmdLine(std::move(cmdline)) {}

std::int32_t ReportApp::InitInstance() {
    if (m_lpCmdLine.empty()) {
        if (sidefiles.summary != nullptr || sidefiles.charges != nullptr ||
            sidefiles.chart != nullptr) {
            // A side file is written by a batch run, and none was asked for.
            msgbox("KORVANE32 ERROR",
                   "Options --summary, --charges And --chart Need A Batch Run\r\n"
                   "korvane32 --help lists the options");
            return EXIT_SYNTAX;
        }
        return showusage();
    }
    char* vec[MAX_TOKENS + 1];
    const char* rest = nullptr;
    const std::int32_t count = splitcmdline(m_lpCmdLine.c_str(), vec, &rest);
    if (count < 0) {
        msgbox("KORVANE32 ERROR", "Not Enough Memory For The Command Line");
        return EXIT_FAILED;
    }
    // The tokens past the ones kept are passed over, and the run notes it.
    passedover = *rest != '\0' ? rest : nullptr;
    runbatch(count, vec);
    passedover = nullptr;
    freetokens(count, vec);
    return runstatus;
}

}  // namespace korvane

// The real program started without arguments, end to end.
//
// In a terminal (a private tmux server per test, on its own socket in a
// private directory) the usage dialog appears centred with its caption and
// texts; Alt+Space opens the system menu, A the About box, Enter returns to
// the usage dialog and Esc ends the program with status 0 and the terminal as
// it was (same tty modes, main screen back, cursor shown, mouse reporting
// off). The mouse works on the control box, menu entries and buttons. On
// 80 x 24, the most common size, the dialog and the About box are whole, the
// dialog's bottom frame one row higher; a terminal too small even for that
// (less than 79 x 22) shows the icon and the line that names the size
// instead, live as the terminal is resized. SIGTERM and Ctrl-C restore the terminal too. Without a
// terminal, or with a terminal ncurses does not know, the texts are printed.
//
// These checks need tmux; they are skipped only where tmux is not installed
// (CI installs it).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/usage_text.hpp"
#include "app/res/resources.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

const char* const SORT_LINES[] = {"0 = NONE",         "1 = SEQ NUMBER",         "2 = DAT/TIME",
                                  "3 = SEVER NUMBER", "4 = CREDIT CARD NUMBER", "5 = CREDIT CARD TYPE"};

// Runs a shell command; returns its standard output and sets `status`.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (status != nullptr) {
            *status = -1;
        }
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int st = pclose(p);
    if (status != nullptr) {
        *status = st;
    }
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// A captured screen: one string of code points per row.
using Screen = std::vector<std::u32string>;

std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0) {
            cp = c & 0x07u;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0Fu;
            len = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1Fu;
            len = 2;
        }
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::u32string u32(const char* s) { return decode(s); }

class UsageTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("tmux -V >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "tmux is not installed";
        }
        tmp_.emplace("korvane-dialog");
        dir_ = tmp_->path();
        socket_ = "korvane-dialog-" + std::to_string(getpid());
        tmux_ = "TMUX= TMUX_TMPDIR=" + quote(dir_) + " tmux -L " + socket_ + " -f /dev/null";
    }

    void TearDown() override {
        if (!dir_.empty()) {
            run(tmux_ + " kill-server >/dev/null 2>&1");
        }
        tmp_.reset();
    }

    // Starts the program without arguments in a cols x rows terminal. The
    // shell around it records the tty modes before and after, the program's
    // process id in the file "pid", and prints the exit status as EXIT=n.
    // `prefix` (variable settings) goes in front of the program.
    void start(int cols, int rows, const std::string& prefix = "LANG=C.UTF-8", bool trapint = false) {
        std::ofstream script(dir_ + "/run.sh");
        script << (trapint ? "trap : INT\n" : "") << "stty -g > " << quote(dir_ + "/before") << "\n"
               << prefix << " sh -c 'echo $$ > \"$1\"; exec \"$2\"' sh " << quote(dir_ + "/pid") << " "
               << quote(KORVANE32_PATH) << "\n"
               << "echo EXIT=$?\n"
               << "stty -g > " << quote(dir_ + "/after") << "\n"
               << "exec sleep 120\n";  // ends a server that outlives its test
        script.close();
        int st = 0;
        std::string out = run(tmux_ + " new-session -d -s t -x " + std::to_string(cols) + " -y " +
                                  std::to_string(rows) + " " + quote("sh " + quote(dir_ + "/run.sh")) + " 2>&1",
                              &st);
        ASSERT_EQ(st, 0) << out;
    }

    std::string tmux(const std::string& args) { return run(tmux_ + " " + args + " 2>&1"); }

    Screen capture() {
        std::string text = tmux("capture-pane -p -t t");
        Screen s;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            s.push_back(decode(line));
        }
        return s;
    }

    std::string display(const std::string& format) {
        std::string s = tmux("display-message -p -t t " + quote(format));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        return s;
    }

    static bool has(const Screen& s, const char* text) {
        std::u32string t = u32(text);
        for (const std::u32string& row : s) {
            if (row.find(t) != std::u32string::npos) {
                return true;
            }
        }
        return false;
    }

    static std::string dump(const Screen& s) {
        std::string out;
        for (const std::u32string& row : s) {
            for (char32_t c : row) {
                if (c < 0x80) {
                    out += static_cast<char>(c);
                } else {
                    out += c >= 0x2580 && c <= 0x2588 ? '#' : (c >= 0x2500 && c < 0x2580 ? '+' : '?');
                }
            }
            out += '\n';
        }
        return out;
    }

    // The text at (col, row) of a screen, `n` cells ("" past the end).
    static std::u32string at(const Screen& s, std::size_t col, std::size_t row, std::size_t n) {
        if (row >= s.size()) {
            return U"";
        }
        std::u32string r = s[row];
        r.resize(std::max(r.size(), col + n), U' ');
        return r.substr(col, n);
    }

    // Polls the screen until `pred` holds (10 s at most); returns the last one.
    Screen waitfor(const std::function<bool(const Screen&)>& pred, const char* what) {
        Screen s;
        for (int i = 0; i < 200; ++i) {
            s = capture();
            if (pred(s)) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "timed out waiting for " << what << "; screen:\n" << dump(s);
        return s;
    }

    Screen waitfortext(const char* text) {
        return waitfor([text](const Screen& s) { return has(s, text); }, text);
    }

    Screen waitforgone(const char* text) {
        return waitfor([text](const Screen& s) { return !has(s, text); }, text);
    }

    void keys(const std::string& k) { tmux("send-keys -t t " + k); }

    // Sends a press and a release of the first mouse button at (col, row) as
    // the terminal reports them in the normal tracking mode.
    void click(int col, int row) {
        for (int b : {0, 3}) {
            std::string seq = "\x1b[M";
            seq += static_cast<char>(32 + b);
            seq += static_cast<char>(33 + col);
            seq += static_cast<char>(33 + row);
            tmux("send-keys -t t -l " + quote(seq));
        }
    }

    // Waits for the shell's EXIT=n line and checks that the terminal is back.
    void expectexitandrestored(const char* exitline) {
        Screen s = waitfortext(exitline);
        EXPECT_FALSE(has(s, "Command Line Format:")) << "the shell's screen is back\n" << dump(s);
        EXPECT_FALSE(has(s, "\u2580")) << dump(s);
        EXPECT_EQ(display("#{alternate_on}"), "0") << "the alternate screen was left";
        EXPECT_EQ(display("#{cursor_flag}"), "1") << "the cursor is visible";
        EXPECT_EQ(display("#{mouse_any_flag}"), "0") << "mouse reporting is off";
        EXPECT_EQ(display("#{keypad_cursor_flag}"), "0") << "cursor keys are back in normal mode";
        std::string before;
        std::string after;
        for (int i = 0; i < 100 && after.empty(); ++i) {
            std::ifstream b(dir_ + "/before");
            std::ifstream a(dir_ + "/after");
            std::getline(b, before);
            std::getline(a, after);
            if (after.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(after, before) << "tty modes restored";
    }

    // Checks the usage dialog with its window's top-left cell at (x, y), its
    // window `w` columns wide and `h` rows high.
    static void expectusagedialog(const Screen& s, std::size_t x, std::size_t y, std::size_t w = 80,
                                  std::size_t h = 25) {
        SCOPED_TRACE(dump(s));
        EXPECT_EQ(at(s, x, y, 14), U"[-] Korvane32 ");
        EXPECT_EQ(at(s, x + w - 3, y, 3), U"[x]");
        EXPECT_EQ(at(s, x + 65, y + 1, 13), U"[    OK     ]");
        EXPECT_EQ(at(s, x + 4, y + 5, 20), U"Command Line Format:");
        EXPECT_EQ(at(s, x + 4, y + 7, 60), U"KORVANE32 <trans file> <output file> [-SP n] [-SS n] [-HIST]");
        EXPECT_EQ(at(s, x + 5, y + 10, 17), U" Sort Fields: n =");
        for (std::size_t i = 0; i < 6; ++i) {
            std::u32string want = u32(SORT_LINES[i]);
            EXPECT_EQ(at(s, x + 14, y + 12 + i, want.size()), want);
        }
        EXPECT_EQ(at(s, x, y + h - 1, 1), U"└");
        EXPECT_EQ(at(s, x + w - 1, y + h - 1, 1), U"┘");
        EXPECT_FALSE(has(s, "Cancel"));
    }

    // Checks the About box, 59 x 7, with its window's top-left cell at (x, y).
    static void expectaboutbox(const Screen& s, std::size_t x, std::size_t y) {
        SCOPED_TRACE(dump(s));
        EXPECT_EQ(at(s, x, y, 20), U"[-] About Korvane32 ");
        EXPECT_EQ(at(s, x + 56, y, 3), U"[x]");
        EXPECT_EQ(at(s, x + 10, y + 1, 21), U"Korvane32 Version 1.0");
        EXPECT_EQ(at(s, x + 45, y + 1, 12), U"[    OK    ]");
        EXPECT_EQ(at(s, x, y + 6, 1), U"└");
        EXPECT_EQ(at(s, x + 58, y + 6, 1), U"┘");
    }

    // Checks that a `cols` x `rows` screen shows the 32-pixel icon with its
    // top-left cell at (x, y), on the bottom row the line that names the
    // size the dialog needs, centred, and nothing else.
    static void expecticon(const Screen& s, std::size_t cols, std::size_t rows, std::size_t x, std::size_t y) {
        SCOPED_TRACE(dump(s));
        ASSERT_EQ(s.size(), rows);
        const std::u32string hint = U"Make the terminal at least 79×22, or press Esc";
        std::u32string bottom(cols, U' ');
        bottom.replace((cols - hint.size()) / 2, hint.size(), hint);
        EXPECT_EQ(at(s, 0, rows - 1, cols), bottom);
        const IconImage& img = loadicon(IDR_MAINFRAME)->images[0];
        ASSERT_EQ(img.width, 32);
        for (std::size_t r = 0; r + 1 < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                char32_t want = U' ';
                if (c >= x && c < x + 32 && r >= y && r < y + 16) {
                    bool top = img.rows[2 * (r - y)][c - x] != ICON_TRANSPARENT;
                    bool low = img.rows[2 * (r - y) + 1][c - x] != ICON_TRANSPARENT;
                    want = top ? U'\u2580' : low ? U'\u2584' : U' ';
                }
                EXPECT_EQ(at(s, c, r, 1), std::u32string(1, want)) << "cell " << c << "," << r;
            }
        }
    }

    std::optional<testsupport::TempDir> tmp_;  // made once tmux is known to be there
    std::string dir_;                           // its path
    std::string socket_;
    std::string tmux_;
};

TEST_F(UsageTerminal, DialogAltSpaceAOpensAboutEnterReturnsEscEndsRestored) {
    start(100, 30);
    Screen s = waitfortext("5 = CREDIT CARD TYPE");
    expectusagedialog(s, 10, 2);

    keys("M-Space");
    s = waitfortext("About Korvane32...");
    for (const char* entry : {"Restore", "Move", "Minimize", "Close"}) {
        EXPECT_TRUE(has(s, entry)) << entry << "\n" << dump(s);
    }
    EXPECT_EQ(at(s, 10, 3, 1), U"┌");
    EXPECT_EQ(at(s, 10, 10, 22), U"│ About Korvane32... │");
    EXPECT_EQ(at(s, 10, 9, 22), U"├────────────────────┤") << "a separator before the About entry";

    keys("a");
    s = waitfortext("Korvane32 Version 1.0");
    expectaboutbox(s, 20, 11);  // centred
    EXPECT_FALSE(has(s, "Restore")) << "the menu closed\n" << dump(s);
    EXPECT_TRUE(has(s, "Command Line Format:")) << "the usage dialog stays below\n" << dump(s);

    keys("Enter");
    s = waitforgone("Korvane32 Version 1.0");
    expectusagedialog(s, 10, 2);

    keys("Escape");
    expectexitandrestored("EXIT=0");
}

TEST_F(UsageTerminal, SmallTerminalShowsTheIconAndTheSizeLiveAsItIsResized) {
    start(60, 20);
    // (60 - 32 + 1) / 2 = 14, (20 - 16 + 1) / 2 = 2
    Screen s = waitfortext("or press Esc");
    expecticon(s, 60, 20, 14, 2);
    EXPECT_FALSE(has(s, "Korvane32"));

    tmux("resize-window -t t -x 100 -y 30");
    s = waitfortext("5 = CREDIT CARD TYPE");
    expectusagedialog(s, 10, 2);

    tmux("resize-window -t t -x 78 -y 25");
    // (78 - 32 + 1) / 2 = 23, (25 - 16 + 1) / 2 = 5
    s = waitfor([](const Screen& sc) { return !has(sc, "Korvane32") && has(sc, "or press Esc"); }, "the icon");
    expecticon(s, 78, 25, 23, 5);

    tmux("resize-window -t t -x 79 -y 22");
    s = waitfortext("5 = CREDIT CARD TYPE");
    expectusagedialog(s, 0, 0, 79, 22);

    keys("Escape");
    expectexitandrestored("EXIT=0");
}

// The most common terminal size: the dialog and the About box whole, and
// 80 x 25 gives the dialog its full height back.
TEST_F(UsageTerminal, DialogAndAboutBoxAreWholeAt80x24) {
    start(80, 24);
    Screen s = waitfortext("5 = CREDIT CARD TYPE");
    EXPECT_EQ(display("#{pane_width}x#{pane_height}"), "80x24");
    expectusagedialog(s, 0, 0, 80, 24);

    keys("M-Space");
    waitfortext("About Korvane32...");
    keys("a");
    s = waitfortext("Korvane32 Version 1.0");
    expectaboutbox(s, 10, 8);  // centred
    keys("Enter");
    s = waitforgone("Korvane32 Version 1.0");
    expectusagedialog(s, 0, 0, 80, 24);

    tmux("resize-window -t t -x 80 -y 25");
    s = waitfor([](const Screen& sc) { return sc.size() == 25 && at(sc, 79, 24, 1) == U"┘"; }, "the full dialog");
    expectusagedialog(s, 0, 0, 80, 25);

    keys("Escape");
    expectexitandrestored("EXIT=0");
}

TEST_F(UsageTerminal, MouseOpensMenuAndAboutAndClicksOk) {
    start(100, 30);
    waitfortext("5 = CREDIT CARD TYPE");
    click(11, 2);  // control box
    waitfortext("About Korvane32...");
    click(13, 10);  // the About entry
    waitfortext("Korvane32 Version 1.0");
    click(70, 12);  // the About box's OK
    waitforgone("Korvane32 Version 1.0");
    click(88, 2);  // the usage dialog's close box
    expectexitandrestored("EXIT=0");
}

TEST_F(UsageTerminal, MouseOnOkEndsTheDialog) {
    start(100, 30);
    waitfortext("5 = CREDIT CARD TYPE");
    click(80, 3);
    expectexitandrestored("EXIT=0");
}

TEST_F(UsageTerminal, SigtermRestoresTheTerminalAndEndsByTheSignal) {
    start(100, 30);
    waitfortext("5 = CREDIT CARD TYPE");
    std::ifstream pidfile(dir_ + "/pid");
    pid_t child = 0;
    pidfile >> child;
    ASSERT_GT(child, 0) << "the program's process id";
    ASSERT_EQ(kill(child, SIGTERM), 0);
    expectexitandrestored("EXIT=143");
}

TEST_F(UsageTerminal, CtrlCRestoresTheTerminalAndEndsByTheSignal) {
    start(100, 30, "LANG=C.UTF-8", true);
    waitfortext("5 = CREDIT CARD TYPE");
    keys("C-c");
    expectexitandrestored("EXIT=130");
}

TEST_F(UsageTerminal, UnknownTerminalTypePrintsTheTexts) {
    start(100, 30, "TERM=korvane-no-such-terminal");
    Screen s = waitfortext("EXIT=0");
    std::istringstream want(USAGE_TEXT);
    std::string line;
    std::size_t row = 0;
    while (std::getline(want, line)) {
        EXPECT_EQ(at(s, 0, row, line.size() + 1), decode(line + " ")) << dump(s);
        ++row;
    }
    EXPECT_EQ(at(s, 0, row, 7), U"EXIT=0 ");
}

TEST(UsageNoTerminal, ProgramWithoutArgumentsPrintsTheTextsAndExitsZero) {
    int status = -1;
    std::string out = run(quote(KORVANE32_PATH) + " </dev/null", &status);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out, USAGE_TEXT);
}

}  // namespace
}  // namespace korvane

// The terminal as the dialogs' desktop, driven through ncurses.
//
// start() sets the program's locale from the environment (ncurses needs it to
// write UTF-8) and takes the terminal on standard input and output: its own screen
// (the terminal's alternate screen where it has one), keys one at a time
// without echo, the mouse where the terminal reports it, no cursor, colours
// where the terminal has them. stop() gives everything back as it was, and the
// destructor calls stop() when start() succeeded, so every way out of a run
// restores the terminal.
//
// Signals: from start() to stop() SIGINT, SIGTERM and SIGHUP (unless they are
// ignored, as for a program started in the background) only note the signal;
// the next nextevent() returns Quit, the dialogs end, and stop() returns the
// signal so that the caller can end the process by it after the terminal is
// restored. A hang-up of the terminal also gives Quit. A change of the
// terminal's size gives a Resize event and the next frame uses the new size.
//
// Showing a frame: roles become colour pairs (or attributes on a terminal
// without colours); icon pixels become half blocks in their palette colours.
// Without a UTF-8 locale, lines are drawn with the terminal's line-drawing
// characters, the multiplication sign of a size as 'x', and each icon cell as
// a blank in the colour of its upper pixel ('#' without colours).
#pragma once

#include <cstdint>

#include "app/dialog_desktop.hpp"

namespace korvane {

class TerminalDesktop final : public Desktop {
public:
    TerminalDesktop() = default;
    ~TerminalDesktop() override;

    TerminalDesktop(const TerminalDesktop&) = delete;
    TerminalDesktop& operator=(const TerminalDesktop&) = delete;

    // Takes the terminal; false (and nothing changed) when ncurses cannot
    // drive it.
    bool start();

    // Restores the terminal and the signal handlers. Returns the signal that
    // arrived while the terminal was taken (the first one), or 0.
    std::int32_t stop();

    CellSize size() const override;
    InputEvent nextevent() override;
    void present(const CellBuffer& screen) override;

private:
    std::int16_t pair(std::int16_t fg, std::int16_t bg);

    void* screen_ = nullptr;          // the ncurses SCREEN while started
    bool colours_ = false;            // the terminal has colours
    bool defaultcolours_ = false;     // COLOUR_DESKTOP is the terminal's own background
    bool unicode_ = false;            // the locale writes UTF-8
    std::int16_t ncolours_ = 0;       // colours the terminal has (8 or more when colours_)
    std::int16_t maxpairs_ = 0;       // colour pairs the terminal has
    std::int16_t nextpair_ = 1;       // next colour pair to hand out
    std::int16_t pairs_[17][17] = {};  // pair of (fg, bg) colour 0..16, 0 = not yet made
};

}  // namespace korvane

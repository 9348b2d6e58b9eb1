// A scripted desktop for dialog checks: a fixed size that resize steps
// change, a queue of input events, and a copy of every frame shown.
//
// When the script runs out, nextevent() returns Quit, so a dialog that does
// not end as expected cannot hang a check. While installed (between the
// constructor and the destructor) it is the dialogs' desktop.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/dialog_desktop.hpp"
#include "app/dialog_paint.hpp"

namespace korvane::testing {

class FakeDesktop final : public Desktop {
public:
    explicit FakeDesktop(CellSize size);
    ~FakeDesktop() override;

    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // Appends an input event to the script.
    FakeDesktop& then(const InputEvent& ev);
    FakeDesktop& key(std::int32_t k, bool alt = false) { return then(keyevent(k, alt)); }
    // Appends a press and a release at one cell.
    FakeDesktop& click(std::int16_t col, std::int16_t row);
    // Appends a change of size, reported as a Resize event.
    FakeDesktop& resize(CellSize size);

    CellSize size() const override { return size_; }
    InputEvent nextevent() override;
    void present(const CellBuffer& screen) override;

    // Frames shown so far, and the script steps still unread.
    const std::vector<CellBuffer>& frames() const { return frames_; }
    const CellBuffer& last() const { return frames_.back(); }
    std::size_t unread() const { return script_.size(); }

    // Whether any frame shown holds `text` on one row.
    bool anyframehas(const std::string& text) const;

private:
    struct Step {
        InputEvent ev;   // the event to hand out
        CellSize size;   // Resize: the size from then on
    };
    CellSize size_;
    std::deque<Step> script_;
    std::vector<CellBuffer> frames_;
};

// Whether a frame holds `text` on one row.
bool framehas(const CellBuffer& frame, const std::string& text);

// The text of `n` cells of a frame from (col, row), as UTF-8.
std::string cells(const CellBuffer& frame, std::int16_t col, std::int16_t row, std::int16_t n);

// The whole frame as lines, for failure messages.
std::string dump(const CellBuffer& frame);

}  // namespace korvane::testing

// The scripted desktop of the dialog checks (see fake_desktop.hpp).
#include "fake_desktop.hpp"

namespace korvane::testing {

// Installs this desktop as the dialogs' desktop for as long as the object lives.
FakeDesktop::FakeDesktop(CellSize size) : size_(size) { setdesktop(this); }

FakeDesktop::~FakeDesktop() {
    // Clears the installed desktop only if it is still this one, so a desktop installed later is
    // left in place.
    if (getdesktop() == this) {
        setdesktop(nullptr);
    }
}

FakeDesktop& FakeDesktop::then(const InputEvent& ev) {
    script_.push_back(Step{ev, size_});
    return *this;
}

FakeDesktop& FakeDesktop::click(std::int16_t col, std::int16_t row) {
    then(mouseevent(MouseAction::Press, col, row));
    return then(mouseevent(MouseAction::Release, col, row));
}

FakeDesktop& FakeDesktop::resize(CellSize size) {
    // The new size is kept in the step; size() reports the old size until nextevent() hands out
    // this Resize, as a real terminal would.
    script_.push_back(Step{plainevent(EventKind::Resize), size});
    return *this;
}

InputEvent FakeDesktop::nextevent() {
    // An empty script ends the dialog with Quit instead of blocking.
    if (script_.empty()) {
        return plainevent(EventKind::Quit);
    }
    Step step = script_.front();
    script_.pop_front();
    if (step.ev.kind == EventKind::Resize) {
        size_ = step.size;
    }
    return step.ev;
}

// Keeps a copy of each presented frame for later inspection.
void FakeDesktop::present(const CellBuffer& screen) { frames_.push_back(screen); }

bool FakeDesktop::anyframehas(const std::string& text) const {
    for (const CellBuffer& f : frames_) {
        if (framehas(f, text)) {
            return true;
        }
    }
    return false;
}

bool framehas(const CellBuffer& frame, const std::string& text) {
    for (std::int16_t r = 0; r < frame.size().rows; ++r) {
        if (frame.rowtext(r).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string cells(const CellBuffer& frame, std::int16_t col, std::int16_t row, std::int16_t n) {
    CellBuffer one;
    one.reset(CellSize{n, 1});
    for (std::int16_t i = 0; i < n; ++i) {
        // Cells outside the frame are skipped and stay as reset() left them, so a clipped range
        // such as col -2 with n 5 reads safely.
        if (col + i >= 0 && col + i < frame.size().cols && row >= 0 && row < frame.size().rows) {
            const Cell& c = frame.at(static_cast<std::int16_t>(col + i), row);
            one.put(i, 0, c.ch, c.role);
        }
    }
    return one.rowtext(0);
}

std::string dump(const CellBuffer& frame) {
    std::string out;
    for (std::int16_t r = 0; r < frame.size().rows; ++r) {
        out += frame.rowtext(r);
        out += '\n';
    }
    return out;
}

}  // namespace korvane::testing

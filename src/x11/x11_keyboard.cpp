// XQueryKeymap-based key state.
#include "x11/x11_keyboard.h"

#include "x11/xlib.h"

#include <array>
#include <chrono>
#include <vector>

namespace qpx::platform {
namespace {

// Tells whether a logical key is held by turning it into one or more keysyms, each of those into a
// keycode, and testing that code's bit in a snapshot of the whole keyboard. Successive calls share
// the snapshot and its read time, and no lock guards them, so calls must not overlap between
// threads. The connection lives exactly as long as the object.
class X11Keyboard final : public KeyboardState {
public:
    X11Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~X11Keyboard() override {
        if (display_) XCloseDisplay(display_);
    }
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    bool is_down(Key key) override {
        if (!display_) return false;
        // The keys of one shortcut are read one after another: one server round trip serves them all.
        const auto now = std::chrono::steady_clock::now();
        if (now - read_at_ > std::chrono::milliseconds(1)) {
            XQueryKeymap(display_, keymap_.data());
            read_at_ = now;
        }
        for (KeySym sym : keysyms(key)) {
            const KeyCode code = XKeysymToKeycode(display_, sym);
            // Code 0 means that no key of the current mapping gives this keysym, so it is skipped.
            // The snapshot holds one bit per keycode, lowest bit first: code 37 is byte 4, bit 5.
            if (code != 0 && (keymap_[code / 8] & (1 << (code % 8)))) return true;
        }
        return false;
    }

private:
    static std::vector<KeySym> keysyms(Key key) {
        switch (key) {
            case Key::Ctrl: return {XK_Control_L, XK_Control_R};
            case Key::Shift: return {XK_Shift_L, XK_Shift_R};
            case Key::Alt: return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
            case Key::Super: return {XK_Super_L, XK_Super_R};
            case Key::A: return {XK_a};
            case Key::D: return {XK_d};
            case Key::S: return {XK_s};
            case Key::X: return {XK_x};
            case Key::Z: return {XK_z};
            case Key::Digit1: return {XK_1};
            case Key::Digit2: return {XK_2};
            case Key::Digit3: return {XK_3};
        }
        return {};
    }

    Display* display_;
    std::array<char, 32> keymap_{};
    std::chrono::steady_clock::time_point read_at_{};
};

}  // namespace

std::unique_ptr<KeyboardState> make_x11_keyboard() { return std::make_unique<X11Keyboard>(); }

}  // namespace qpx::platform

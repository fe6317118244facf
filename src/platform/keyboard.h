// The keyboard's global key state, read whichever window has the focus (the screenshot hotkey).
#pragma once

#include <cstdint>

namespace qpx::platform {

enum class Key : uint8_t { Ctrl, Shift, Alt, Super, A, D, S, X, Z, Digit1, Digit2, Digit3 };

// Indices into the GUI toolkit's key-down table (io.KeysDown) of the keys the viewer reads that this
// toolkit version names no ImGuiKey for; -1 when absent. The window runner fills them from its backend.
struct ToolkitKeys {
    int f = -1;
    int r = -1;
    int f11 = -1;
    int minus = -1;
    int equal = -1;
    int keypad_add = -1;
    int keypad_subtract = -1;
};

class KeyboardState {
public:
    virtual ~KeyboardState() = default;
    // True while the key (either of a left/right pair) is held down now.
    virtual bool is_down(Key key) = 0;
};

}  // namespace qpx::platform

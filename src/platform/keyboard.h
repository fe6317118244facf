// The keyboard's global key state, read whichever window has the focus (the screenshot hotkey).
#pragma once

#include <cstdint>

namespace qpx::platform {

enum class Key : uint8_t { Ctrl, Shift, Alt, Super, A, D, S, X, Z, Digit1, Digit2, Digit3 };

class KeyboardState {
public:
    virtual ~KeyboardState() = default;
    // True while the key (either of a left/right pair) is held down now.
    virtual bool is_down(Key key) = 0;
};

}  // namespace qpx::platform

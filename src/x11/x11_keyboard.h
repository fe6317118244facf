// Global key state from the X server (XQueryKeymap sees keys pressed in any window).
#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace qpx::platform {

// Opens its own connection to the display; with no display every key reads as up.
std::unique_ptr<KeyboardState> make_x11_keyboard();

}  // namespace qpx::platform

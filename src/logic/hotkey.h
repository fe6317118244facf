// The global screenshot hotkey: which shortcut texts are recognised and the debounced poll.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace qpx::app {

// The shortcut texts the settings window offers, in its order.
inline constexpr std::string_view kShortcutChoices[] = {
    "Ctrl+Shift+S", "Ctrl+Shift+Z", "Ctrl+Shift+X", "Ctrl+Shift+A", "Ctrl+Shift+D", "Ctrl+Shift+1", "Ctrl+Shift+2",
    "Ctrl+Shift+3", "Ctrl+Alt+S",   "Ctrl+Alt+Z",   "Ctrl+Alt+X",   "Ctrl+Alt+A",   "Alt+S",        "Alt+Z",
    "Alt+X",        "Alt+A",        "Alt+D",        "Ctrl+Win+S",   "Ctrl+Win+Z",
};

inline constexpr std::chrono::milliseconds kHotkeyDebounce{300};

// The keys of a recognised shortcut, modifiers first, in reading order; nothing for any other text.
// Texts are compared byte for byte ("ctrl+shift+s" is not recognised).
std::optional<std::vector<platform::Key>> shortcut_keys(std::string_view shortcut);

// One poll. Reads the keys only when more than 300 ms have passed since last_hotkey; a hit (every key
// of the shortcut held down) moves last_hotkey to now and returns true.
bool poll_hotkey(std::string_view shortcut, platform::MonotonicTime now, platform::MonotonicTime& last_hotkey,
                 platform::KeyboardState& keys);

}  // namespace qpx::app

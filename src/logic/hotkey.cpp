// Shortcut texts to keys, and the debounced hotkey poll.
#include "logic/hotkey.h"

namespace qpx::app {

using platform::Key;

// Past the debounce, poll_hotkey turns the shortcut's text into keys through shortcut_keys and
// reads their state. The parser takes modifier prefixes off the front, matches the remainder to a
// final key, and accepts the result only when the whole text is in kShortcutChoices: "Ctrl+Win+X"
// parses fully but yields nothing, as it is not listed.
std::optional<std::vector<Key>> shortcut_keys(std::string_view text) {
    std::vector<Key> keys;
    std::string_view rest = text;
    const auto take = [&](std::string_view prefix, Key key) {
        if (rest.substr(0, prefix.size()) != prefix) return false;
        keys.push_back(key);
        rest.remove_prefix(prefix.size());
        return true;
    };
    if (take("Ctrl+", Key::Ctrl)) {
        if (!take("Shift+", Key::Shift) && !take("Alt+", Key::Alt) && !take("Win+", Key::Super)) return std::nullopt;
    } else if (!take("Alt+", Key::Alt)) {
        return std::nullopt;
    }
    static constexpr struct {
        std::string_view name;
        Key key;
    } kFinal[] = {{"S", Key::S}, {"Z", Key::Z}, {"X", Key::X}, {"A", Key::A}, {"D", Key::D},
                  {"1", Key::Digit1}, {"2", Key::Digit2}, {"3", Key::Digit3}};
    for (const auto& f : kFinal) {
        if (rest == f.name) {
            keys.push_back(f.key);
            // Only the texts the settings window offers are shortcuts.
            for (std::string_view choice : kShortcutChoices) {
                if (choice == text) return keys;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool poll_hotkey(std::string_view shortcut, platform::MonotonicTime now, platform::MonotonicTime& last_hotkey,
                 platform::KeyboardState& state) {
    // A poll exactly 300 ms after the last hit is still refused.
    if (now - last_hotkey <= kHotkeyDebounce) return false;
    const std::optional<std::vector<Key>> keys = shortcut_keys(shortcut);
    if (!keys) return false;
    bool all_down = true;
    for (Key k : *keys) all_down = state.is_down(k) && all_down;  // every key is read, in order
    if (!all_down) return false;
    // Moves only on a hit, so failed polls do not delay the next one, while keys kept down hit
    // again once the debounce has passed.
    last_hotkey = now;
    return true;
}

}  // namespace qpx::app

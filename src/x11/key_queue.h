// The keys and characters the window receives, handed to the toolkit a frame at a time. The toolkit
// (Dear ImGui 1.86) reads each key's state once a frame, so a key pressed and released between two
// frames would never be seen down: here every change of a key is kept in order and handed on at most
// once a frame per key, so such a tap is seen down for one frame and up in the next, however short
// the tap and however slow the frame. The window's focus changes go through the queue too: the toolkit
// releases every key at the frame that takes a focus loss, whatever came before it in that frame, so a
// focus change is handed on after the key changes queued before it, in a frame of their own.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace qpx::platform {

struct KeyEvent {
    enum class Kind : uint8_t { Key, Char, Focus };
    enum class Action : uint8_t { Release, Press, Repeat };
    Kind kind = Kind::Key;
    Action action = Action::Press;
    int key = 0;  // the window system's key code (a Key event)
    int scancode = 0;
    int mods = 0;
    unsigned int codepoint = 0;  // the character typed (a Char event)
    bool focused = false;        // the window has the focus now (a Focus event)
};

class KeyQueue {
  public:
    void push(const KeyEvent& event) { events_.push_back(event); }

    // The events for the next frame, oldest first: those queued, up to the second press or release of
    // one key, or up to a focus change that comes after a press or release (either waits, with
    // everything after it, for the frame after). Repeats and characters change no key's state and never
    // end a frame's events.
    std::vector<KeyEvent> next_frame();

    bool empty() const { return events_.empty(); }
    void clear() { events_.clear(); }

  private:
    std::deque<KeyEvent> events_;
};

}  // namespace qpx::platform

// The key queue's frame rule.
#include "x11/key_queue.h"

#include <algorithm>

namespace qpx::platform {

std::vector<KeyEvent> KeyQueue::next_frame() {
    std::vector<KeyEvent> out;
    std::vector<int> changed;  // the keys pressed or released in this frame's events
    while (!events_.empty()) {
        const KeyEvent& e = events_.front();
        if (e.kind == KeyEvent::Kind::Focus && !changed.empty()) break;
        if (e.kind == KeyEvent::Kind::Key && e.action != KeyEvent::Action::Repeat) {
            if (std::find(changed.begin(), changed.end(), e.key) != changed.end()) break;
            changed.push_back(e.key);
        }
        out.push_back(e);
        events_.pop_front();
    }
    return out;
}

}  // namespace qpx::platform

// The window's key queue: each frame takes the events up to the second press or release of one key, so a
// tap within a frame is seen down for a frame and up in the next; order is kept, characters and repeats
// never hold events back, and a focus change comes after the key changes before it, in a later frame.
#include "x11/key_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qpx::platform {
namespace {

// Events written as text: "+R" presses key R, "-R" releases it, "=R" repeats it, "'a" types 'a', "!0"
// and "!1" say the window lost and gained the focus.
KeyEvent event(const std::string& text) {
    KeyEvent e;
    if (text[0] == '!') {
        e.kind = KeyEvent::Kind::Focus;
        e.focused = text[1] == '1';
        return e;
    }
    if (text[0] == '\'') {
        e.kind = KeyEvent::Kind::Char;
        e.codepoint = static_cast<unsigned char>(text[1]);
        return e;
    }
    e.action = text[0] == '+'   ? KeyEvent::Action::Press
               : text[0] == '-' ? KeyEvent::Action::Release
                                : KeyEvent::Action::Repeat;
    e.key = text[1];
    return e;
}

std::string text(const KeyEvent& e) {
    if (e.kind == KeyEvent::Kind::Focus) return e.focused ? "!1" : "!0";
    if (e.kind == KeyEvent::Kind::Char) return std::string("'") + static_cast<char>(e.codepoint);
    const char action = e.action == KeyEvent::Action::Press     ? '+'
                        : e.action == KeyEvent::Action::Release ? '-'
                                                                : '=';
    return std::string{action, static_cast<char>(e.key)};
}

TEST(KeyQueue, EachKeyChangesAtMostOnceAFrame) {
    const struct {
        const char* name;
        std::vector<std::string> events;
        std::vector<std::vector<std::string>> frames;
    } cases[] = {
        {"a tap", {"+R", "-R"}, {{"+R"}, {"-R"}}},
        {"three taps",
         {"+R", "-R", "+R", "-R", "+R", "-R"},
         {{"+R"}, {"-R"}, {"+R"}, {"-R"}, {"+R"}, {"-R"}}},
        {"taps of two keys", {"+R", "-R", "+L", "-L"}, {{"+R"}, {"-R", "+L"}, {"-L"}}},
        {"a chord", {"+C", "+S", "-S", "-C"}, {{"+C", "+S"}, {"-S", "-C"}}},
        {"text", {"+Q", "'q", "-Q", "+X", "'x", "-X"}, {{"+Q", "'q"}, {"-Q", "+X", "'x"}, {"-X"}}},
        {"repeats", {"+R", "=R", "=R", "-R"}, {{"+R", "=R", "=R"}, {"-R"}}},
        {"held across frames", {"+R"}, {{"+R"}}},
        // The focus goes after a tap (its release and a held key's made by the window system): the
        // press is seen before the frame that takes the loss releases every key.
        {"a tap, then the focus goes", {"+C", "+R", "-R", "!0", "-C"}, {{"+C", "+R"}, {"-R"}, {"!0", "-C"}}},
        {"the focus goes and comes back", {"!0", "!1", "+R", "-R"}, {{"!0", "!1", "+R"}, {"-R"}}},
        {"text, then the focus goes", {"'q", "!0"}, {{"'q", "!0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyQueue queue;
        for (const std::string& e : c.events) queue.push(event(e));
        std::vector<std::vector<std::string>> frames;
        while (!queue.empty()) {
            std::vector<std::string> frame;
            for (const KeyEvent& e : queue.next_frame()) frame.push_back(text(e));
            frames.push_back(frame);
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_TRUE(queue.next_frame().empty());
    }
}

}  // namespace
}  // namespace qpx::platform

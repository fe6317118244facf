// The screenshot hotkey: recognised shortcuts and the 300 ms debounce on the monotonic clock.
#include "logic/hotkey.h"

#include <gtest/gtest.h>

#include "app/fakes.h"

namespace qpx::app {
namespace {

using platform::Key;

TEST(Hotkey, EveryOfferedShortcutIsRecognisedAndNothingElse) {
    EXPECT_EQ(shortcut_keys("Ctrl+Shift+S"), (std::vector<Key>{Key::Ctrl, Key::Shift, Key::S}));
    EXPECT_EQ(shortcut_keys("Alt+D"), (std::vector<Key>{Key::Alt, Key::D}));
    EXPECT_EQ(shortcut_keys("Ctrl+Win+Z"), (std::vector<Key>{Key::Ctrl, Key::Super, Key::Z}));
    EXPECT_EQ(shortcut_keys("Ctrl+Shift+3"), (std::vector<Key>{Key::Ctrl, Key::Shift, Key::Digit3}));
    EXPECT_EQ(shortcut_keys("Ctrl+Alt+A"), (std::vector<Key>{Key::Ctrl, Key::Alt, Key::A}));
    for (std::string_view s : kShortcutChoices) EXPECT_TRUE(shortcut_keys(s)) << s;
    for (const char* s : {"ctrl+shift+s", "Ctrl+Shift+Q", "Ctrl+Alt+1", "Alt+1", "F9", "", "Ctrl+Shift+S ",
                          "Shift+S", "Ctrl+S", "Win+S"}) {
        EXPECT_FALSE(shortcut_keys(s)) << s;
    }
}

TEST(Hotkey, PollsOnlyMoreThan300msAfterTheLastHit) {
    test::FakeKeyboard keys;
    test::FakeClock clock;
    platform::MonotonicTime last = clock.now();  // start-up
    keys.down = {Key::Ctrl, Key::Shift, Key::S};

    clock.advance_ms(300);
    EXPECT_FALSE(poll_hotkey("Ctrl+Shift+S", clock.now(), last, keys));
    EXPECT_TRUE(keys.reads.empty()) << "the keys are not read during the debounce";
    clock.advance_ms(1);
    EXPECT_TRUE(poll_hotkey("Ctrl+Shift+S", clock.now(), last, keys));
    EXPECT_EQ(keys.reads, (std::vector<Key>{Key::Ctrl, Key::Shift, Key::S}));
    EXPECT_EQ(last, clock.now());

    // Held down: fires again in the first poll more than 300 ms after each hit.
    clock.advance_ms(150);
    EXPECT_FALSE(poll_hotkey("Ctrl+Shift+S", clock.now(), last, keys));
    clock.advance_ms(151);
    EXPECT_TRUE(poll_hotkey("Ctrl+Shift+S", clock.now(), last, keys));

    // A modifier missing: no hit, and the debounce instant stays.
    keys.down = {Key::Ctrl, Key::S};
    const platform::MonotonicTime before = last;
    clock.advance_ms(1000);
    EXPECT_FALSE(poll_hotkey("Ctrl+Shift+S", clock.now(), last, keys));
    EXPECT_EQ(last, before);
    // An unrecognised text never fires.
    keys.down = {Key::Ctrl, Key::Shift, Key::S};
    EXPECT_FALSE(poll_hotkey("ctrl+shift+s", clock.now(), last, keys));
}

}  // namespace
}  // namespace qpx::app

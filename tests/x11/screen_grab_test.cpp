// The screen grab on a virtual X server painted with a known pattern.
#include <gtest/gtest.h>

#include "x11/x11_capture.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

// Compares the grabber's picture, byte for byte, with the same area read back over the test's own
// X connection. Each fixture test starts with the pattern painted on the root window, may declare
// a primary monitor for its own scope, then grabs and reads back. Both readings must fall within
// that scope and see an unchanged screen. The last test uses no fixture: it takes a server of its
// own away and expects an error.
class ScreenGrab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.connected()) << "needs an X display";
        display.paint_pattern();
    }
    TestDisplay display;
    std::unique_ptr<platform::ScreenGrabber> grabber = platform::make_x11_screen_grabber();
};

TEST_F(ScreenGrab, ReturnsExactlyTheScreen) {
    Result<BgraBuffer> grab = grabber->grab_primary();
    ASSERT_TRUE(grab) << grab.error();
    EXPECT_EQ(grab->width, uint32_t(display.width()));
    EXPECT_EQ(grab->height, uint32_t(display.height()));
    const BgraBuffer screen = display.read_screen(0, 0, display.width(), display.height());
    EXPECT_TRUE(grab->pixels == screen.pixels);
    // Fewer bits per channel lose detail on painting: with 5 bits, 100 is stored as 12 and read
    // back as 99.
    if (display.depth() == 24) {
        EXPECT_TRUE(screen.pixels == pattern_picture(0, 0, display.width(), display.height()).pixels);
    }
}

TEST_F(ScreenGrab, TakesThePrimaryMonitorOnly) {
    ScopedPrimaryMonitor primary(display, 100, 50, 800, 600);
    Result<BgraBuffer> grab = grabber->grab_primary();
    ASSERT_TRUE(grab) << grab.error();
    EXPECT_EQ(grab->width, 800u);
    EXPECT_EQ(grab->height, 600u);
    EXPECT_TRUE(grab->pixels == display.read_screen(100, 50, 800, 600).pixels);
}

TEST_F(ScreenGrab, MonitorPartlyOffTheScreenIsLimitedToIt) {
    // The monitor starts 300 pixels before the right edge, so 500 of its 800 columns lie outside.
    ScopedPrimaryMonitor primary(display, display.width() - 300, 20, 800, 200);
    Result<BgraBuffer> grab = grabber->grab_primary();
    ASSERT_TRUE(grab) << grab.error();
    EXPECT_EQ(grab->width, 300u);
    EXPECT_EQ(grab->height, 200u);
    EXPECT_TRUE(grab->pixels == display.read_screen(display.width() - 300, 20, 300, 200).pixels);
}

TEST(ScreenGrabWithoutDisplay, IsNoScreen) {
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty());
    const std::string gone = server.name();
    // Returns only once the server is reaped, so the grab cannot still reach it.
    server.kill_now();
    Result<BgraBuffer> grab = platform::make_x11_screen_grabber(gone)->grab_primary();
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error(), "No screen");
}

}  // namespace
}  // namespace qpx::test

// The Viewer page's error dialog: the step kept until its OK, the error left in the empty view, the
// border's blink by the clock, and the arrows around a file that cannot be opened.
#include <gtest/gtest.h>

#include <chrono>

#include "ui/viewer_error_dialog.h"
#include "viewer_page_fixture.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

TEST_F(ViewerPage, ErrorDialogDefersTheStepUntilOk) {
    put("a.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0});
    put_photo("b.qpx", 40, 30);
    open(dir / "a.qpx");
    EXPECT_TRUE(shown("确定"));
    EXPECT_EQ(std::count_if(gui.items().items.begin(), gui.items().items.end(),
                            [](const ui::ProbedItem& i) {
                                return i.caption == "解码失败: QPX: Encoder header truncated";
                            }),
              1);  // in the dialog; the empty view leaves it to the dialog
    ASSERT_TRUE(click("▶ 下一张"));
    EXPECT_EQ(state->viewer.pending_step, 1);
    EXPECT_EQ(state->viewer.current_path, dir / "a.qpx");
    ASSERT_TRUE(click("确定"));
    EXPECT_EQ(state->viewer.current_path, dir / "b.qpx");
    EXPECT_FALSE(state->viewer.pending_error);
    settle_loads();
    frame();
    EXPECT_FALSE(shown("确定"));
    EXPECT_GT(image().width(), 0.0f);
}

TEST_F(ViewerPage, OkWithoutAStepLeavesTheErrorInTheEmptyView) {
    open(put("a.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0}));
    ASSERT_TRUE(click("确定"));
    frame();
    EXPECT_FALSE(shown("确定"));
    EXPECT_TRUE(shown("解码失败: QPX: Encoder header truncated"));
    EXPECT_TRUE(shown("a.qpx"));  // the file name stays in the toolbar; no size or zoom without a picture
    EXPECT_FALSE(shown("100%"));
    // No separator before the name: it follows the capture button at the row's spacing.
    const ui::ProbedItem* capture = gui.items().find("📷");
    ASSERT_TRUE(capture);
    EXPECT_FLOAT_EQ(gui.items().find("a.qpx")->min.x - capture->max.x, 8.0f);
}

// The border blinks by the services' clock, two flashes a second. Without input the dialog asks for no
// frame while its phase holds and for one when it changes: over two seconds of idle polls 16 ms apart,
// eight frames (and the runner draws one more after each, as the picture changed) instead of 120.
TEST_F(ViewerPage, TheErrorDialogAsksForAFrameOnlyWhenItsBorderChanges) {
    fake.clock.t = platform::MonotonicTime{std::chrono::seconds(1000)};  // a bright half begins
    open(put("a.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0}));
    ViewerState& v = state->viewer;
    ASSERT_TRUE(v.pending_error);
    ASSERT_TRUE(v.error_blink);
    EXPECT_FALSE(needs_next_frame(*state));
    int frames = 0, flashes = 0;
    for (int i = 0; i < 125; ++i) {
        fake.clock.advance_ms(16);
        const bool changed = error_blink_bright(fake.clock.now()) != v.error_blink;
        ASSERT_EQ(idle_poll(*state), changed) << "at " << (i + 1) * 16 << " ms";
        if (!changed) continue;
        const bool was = v.error_blink;
        frame();
        ++frames;
        EXPECT_NE(v.error_blink, was);
        flashes += v.error_blink;
        EXPECT_FALSE(needs_next_frame(*state));
    }
    EXPECT_EQ(frames, 8);
    EXPECT_EQ(flashes, 4);
    // The dialog is drawn only on the Viewer tab: elsewhere its phase asks for nothing.
    state->tab = Tab::ToQpx;
    fake.clock.advance_ms(250);
    EXPECT_FALSE(idle_poll(*state));
}

// The arrows after a file that cannot be opened: under the error dialog they keep the step for OK, as
// Previous and Next do (a later one replaces an earlier one); once the dialog is gone they step on.
TEST_F(ViewerPage, ArrowsAfterAFileThatCannotBeOpened) {
    put_photo("a.qpx", 40, 30);
    put("b.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0});
    put_photo("c.qpx", 40, 30);
    ViewerState& v = state->viewer;
    open(dir / "b.qpx");
    ASSERT_TRUE(shown("确定"));
    press(test::HeadlessGui::kLeft);
    EXPECT_EQ(v.pending_step, -1);
    press(test::HeadlessGui::kRight);
    EXPECT_EQ(v.pending_step, 1);
    EXPECT_EQ(v.current_path, dir / "b.qpx");
    ASSERT_TRUE(click("确定"));
    EXPECT_EQ(v.current_path, dir / "c.qpx");

    open(dir / "b.qpx");
    ASSERT_TRUE(click("确定"));
    frame();
    ASSERT_FALSE(shown("确定"));
    press(test::HeadlessGui::kLeft);
    EXPECT_EQ(v.current_path, dir / "a.qpx");
    open(dir / "b.qpx");
    ASSERT_TRUE(click("确定"));
    press(test::HeadlessGui::kRight);
    EXPECT_EQ(v.current_path, dir / "c.qpx");
}

}  // namespace
}  // namespace qpx::app

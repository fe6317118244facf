// The capture overlay on a virtual X server, driven by xdotool as a user would: drags, clicks, keys;
// its pixels read back from the screen while it is up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/overlay_model.h"
#include "x11/x11_capture.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

using platform::OverlayAction;
using platform::OverlayOutcome;

// Runs the real overlay on a thread of its own while the test thread sends input through xdotool
// and reads the screen. The fixture paints a pattern and grabs it as the picture; OverlayRun then
// starts the overlay, wait_ready must succeed before input is sent, and finish joins the thread
// and hands over the outcome. Tests end by checking that outcome, and several also that the window
// and the input grabs are gone. The last ones use private X servers that they can kill.
void xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // ASSERT returns from this helper alone: the test is marked failed but its body goes on.
    ASSERT_EQ(run_command(argv).exit_code, 0);
}

// One xdotool process runs the whole chain in order. With release false the button stays down, and
// the caller has to send mouseup or end the overlay.
void drag(int x0, int y0, int x1, int y1, bool release = true) {
    std::vector<std::string> a = {"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1",
                                  "mousemove", std::to_string(x1), std::to_string(y1)};
    if (release) a.insert(a.end(), {"mouseup", "1"});
    xdo(a);
}

void expect_outcome(const OverlayOutcome& out, OverlayAction action, platform::OverlaySelection s) {
    EXPECT_EQ(out.action, action);
    EXPECT_EQ(out.selection.start_x, s.start_x);
    EXPECT_EQ(out.selection.start_y, s.start_y);
    EXPECT_EQ(out.selection.end_x, s.end_x);
    EXPECT_EQ(out.selection.end_y, s.end_y);
}

// One overlay run on a thread of its own, as the capture worker runs it.
class OverlayRun {
public:
    // The thread starts inside this initialiser list and uses picture_, result_, done_ and stop at
    // once. Members are initialised in declaration order, so thread_ must stay the last one
    // declared. The overlay is held by reference and has to outlive the run.
    OverlayRun(platform::CaptureOverlay& overlay, BgraBuffer picture)
        : picture_(std::move(picture)), thread_([this, &overlay] {
              result_.emplace(overlay.run(picture_, stop));
              // Set after result_ is filled, so whoever sees done_ true can rely on a result being
              // there.
              done_.store(true);
          }) {}
    // A failed ASSERT can leave a test while the overlay still runs. Destroying a joinable
    // std::thread would terminate the process, so the overlay is told to stop and is joined first.
    ~OverlayRun() {
        stop.store(true);
        if (thread_.joinable()) thread_.join();
    }

    // Waits until the overlay is up and holds the keyboard and pointer; false (with the reason) when it
    // ended instead.
    testing::AssertionResult wait_ready(TestDisplay& display) {
        // The window alone is not enough: keys and clicks sent before the overlay holds the grabs
        // could go elsewhere. Checking done_ too avoids waiting the full time for an overlay that
        // has already failed.
        const bool ended_or_up = wait_until(
            [&] { return done_.load() || (display.overlay_window() && display.input_grabbed_elsewhere()); });
        if (!done_.load()) {
            if (ended_or_up) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the overlay did not show";
        }
        // The thread is joined here, so finish must not follow a failed wait_ready: a second join
        // throws. Callers therefore ASSERT on the result.
        thread_.join();
        return testing::AssertionFailure()
               << "the overlay ended: " << (result_->ok() ? "no error" : result_->error());
    }
    // The run's outcome once it has ended; a run still waiting for input at the deadline (the input the
    // test sent was missed) is stopped, and the test fails.
    Result<OverlayOutcome> finish() {
        if (!wait_until([&] { return done_.load(); }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the overlay did not end: stopped";
            stop.store(true);
        }
        // Also makes finish a one-time call. After a timeout this join returns once the overlay
        // has acted on stop.
        thread_.join();
        return *result_;
    }

    std::atomic<bool> stop{false};

private:
    BgraBuffer picture_;
    std::optional<Result<OverlayOutcome>> result_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class Overlay : public testing::Test {
protected:
    // The pattern must be painted before the grab, because tests compare the screen both with this
    // picture and with pattern_at.
    void SetUp() override {
        ASSERT_TRUE(display.connected()) << "needs an X display";
        display.paint_pattern();
        Result<BgraBuffer> grab = platform::make_x11_screen_grabber()->grab_primary();
        ASSERT_TRUE(grab) << grab.error();
        screen = std::move(*grab);
    }
    // Nothing of the overlay is left: no window, and the keyboard and pointer are free again.
    void expect_gone() {
        // The server refuses a grab that another client holds, so a successful grab from the
        // test's own connection proves that the overlay let go. Each one is released straight away
        // to leave the next run free.
        EXPECT_FALSE(display.overlay_window());
        const Window root = DefaultRootWindow(display.display());
        EXPECT_EQ(XGrabKeyboard(display.display(), root, 0, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XUngrabKeyboard(display.display(), CurrentTime);
        EXPECT_EQ(
            XGrabPointer(display.display(), root, 0, 0, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
            GrabSuccess);
        XUngrabPointer(display.display(), CurrentTime);
        // Xlib buffers requests; this makes sure the server has handled the ungrabs before the
        // next overlay starts.
        XSync(display.display(), 0);
    }

    TestDisplay display;
    BgraBuffer screen;
    std::unique_ptr<platform::CaptureOverlay> overlay = platform::make_x11_capture_overlay();
};

// The end corner is exclusive: 700 - 300 gives 400 columns. The screen is read after finish, when
// the bare pattern should be visible again, and must equal the crop.
TEST_F(Overlay, DragAndEnterReturnsTheRegion) {
    OverlayRun run(*overlay, screen);
    ASSERT_TRUE(run.wait_ready(display));
    drag(300, 200, 700, 500);
    xdo({"key", "Return"});
    Result<OverlayOutcome> out = run.finish();
    ASSERT_TRUE(out) << out.error();
    expect_outcome(*out, OverlayAction::Confirm, {300, 200, 700, 500});
    Result<BgraBuffer> region = platform::crop_picture(
        screen, platform::clamp_selection(out->selection, screen.width, screen.height));
    ASSERT_TRUE(region) << region.error();
    EXPECT_EQ(region->width, 400u);
    EXPECT_EQ(region->height, 300u);
    EXPECT_TRUE(region->pixels == display.read_screen(300, 200, 400, 300).pixels);
    expect_gone();
}

TEST_F(Overlay, EscapeLeavesNoWindow) {
    // The same overlay object runs twice, so the second round also shows that the first left it
    // usable.
    for (bool with_selection : {false, true}) {
        SCOPED_TRACE(with_selection ? "after a selection" : "at once");
        OverlayRun run(*overlay, screen);
        ASSERT_TRUE(run.wait_ready(display));
        if (with_selection) drag(10, 10, 200, 100);
        xdo({"key", "Escape"});
        Result<OverlayOutcome> out = run.finish();
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->action, OverlayAction::Cancel);
        expect_gone();
        // The screen shows the pattern again.
        EXPECT_TRUE(display.read_screen(0, 0, 400, 300).pixels ==
                    platform::crop_picture(screen, {0, 0, 400, 300})->pixels);
    }
}

// The overlay's own drawing, read back from the screen while it is up.
TEST_F(Overlay, PixelsWhileShown) {
    const int W = display.width(), H = display.height();
    OverlayRun run(*overlay, screen);
    ASSERT_TRUE(run.wait_ready(display));
    const auto shown = [&](int x, int y) { return display.pixel(x, y); };
    const auto picture = [&](int x, int y) { return pattern_at(x, y); };
    const auto dimmed = [&](int x, int y) {
        const Rgb c = pattern_at(x, y);
        return Rgb{platform::dim_channel(c.r), platform::dim_channel(c.g), platform::dim_channel(c.b)};
    };
    const Rgb blue = platform::kFrameColour;

    // While dragging (400, 300) to (1000, 700): dimmed outside, frame, no toolbar yet.
    drag(400, 300, 1000, 700, false);
    // xdotool can return before the overlay has repainted, so wait for two signs: the frame's
    // corner, 2 pixels outside (400, 300), and the last selected pixel in its undimmed colour.
    ASSERT_TRUE(wait_until([&] { return shown(398, 298) == blue && shown(999, 699) == picture(999, 699); }));
    // This point lies in the toolbar's rows, so a dimmed pixel shows that the bar is absent during
    // the drag.
    EXPECT_EQ(shown(5, H - 20), dimmed(5, H - 20));

    xdo({"mouseup", "1"});
    ASSERT_TRUE(wait_until([&] { return shown(5, H - 20) == platform::kBarColour; }));
    const int left = (W - 332) / 2;
    // Buttons start at left, left + 116 and left + 232, and fill rows H - 40 to H - 9. So left +
    // 215 and H - 9 are Copy's last column and row, left + 331 is Cancel's last column, and left +
    // 105 is in the gap after OK. The frame's first dash covers x 398 to 403, which makes 404 a
    // gap.
    struct Probe {
        const char* what;
        int x, y;
        Rgb want;
    } const probes[] = {
        {"above the selection, dimmed", 500, 100, dimmed(500, 100)},
        {"left of it, dimmed", 100, 500, dimmed(100, 500)},
        {"right of it, dimmed", 1500, 500, dimmed(1500, 500)},
        {"below it, dimmed", 500, 900, dimmed(500, 900)},
        {"inside, as it was", 700, 500, picture(700, 500)},
        {"inside, its top-left pixel", 400, 300, picture(400, 300)},
        {"inside, its bottom-right pixel", 999, 699, picture(999, 699)},
        {"frame, top-left corner", 398, 298, blue},
        {"frame, inner row", 399, 299, blue},
        {"frame, gap after the first dash", 404, 298, dimmed(404, 298)},
        {"frame, right side", 1000, 300, blue},
        {"frame, bottom side", 398, 700, blue},
        {"bar", 5, H - 20, platform::kBarColour},
        {"bar's top line", 5, H - 48, platform::kBarLineColour},
        {"bar above the buttons", left + 50, H - 42, platform::kBarColour},
        {"OK outline", left, H - 40, {0, 0, 0}},
        {"OK fill", left + 2, H - 38, {63, 124, 77}},
        {"gap after OK", left + 105, H - 30, platform::kBarColour},
        {"Copy outline", left + 215, H - 9, {0, 0, 0}},
        {"Copy fill", left + 118, H - 38, {128, 96, 64}},
        {"Cancel fill", left + 234, H - 38, {64, 64, 128}},
        {"Cancel outline", left + 331, H - 20, {0, 0, 0}},
    };
    for (const Probe& p : probes) {
        const Rgb got = shown(p.x, p.y);
        EXPECT_EQ(got, p.want) << p.what << " at " << p.x << "," << p.y << ": got " << int(got.r) << ","
                               << int(got.g) << "," << int(got.b);
    }
    save_artifact("overlay_selected.ppm", display.read_screen(0, 0, W, H));
    // White text: the size label under the selection's right end, and each button's caption.
    const auto white_pixels = [&](int x, int y, int w, int h) {
        const BgraBuffer b = display.read_screen(x, y, w, h);
        int n = 0;
        for (size_t i = 0; i < b.pixels.size(); i += 4)
            n += b.pixels[i] > 230 && b.pixels[i + 1] > 230 && b.pixels[i + 2] > 230;
        return n;
    };
    // The label starts 120 left of the right edge 1000 and 6 below the bottom edge 700, and is 18
    // high.
    EXPECT_GT(white_pixels(1000 - 120, 706, 120, 18), 20) << "size label \" 600 x 400 \"";
    EXPECT_EQ(white_pixels(400, 706, 400, 18), 0) << "nothing white left of the label";
    // The 1 pixel inset leaves out the button's outline.
    for (int b = 0; b < 3; ++b)
        EXPECT_GT(white_pixels(left + b * 116 + 1, H - 39, 98, 30), 20) << "caption " << b;

    xdo({"key", "Escape"});
    ASSERT_TRUE(run.finish());
}

// A selection down to the screen's bottom edge: its size label shows above it, not under the toolbar.
TEST_F(Overlay, TheSizeLabelOfASelectionAtTheBottomShowsAboveIt) {
    // The selection ends at W - 1 and H - 1, hence 399 x 299. The label above it starts at H - 300
    // - 6 - 18 = H - 324 and at x W - 1 - 120 = W - 121, which is the band read back.
    const int W = display.width(), H = display.height();
    OverlayRun run(*overlay, screen);
    ASSERT_TRUE(run.wait_ready(display));
    drag(W - 400, H - 300, W - 1, H - 1);
    ASSERT_TRUE(wait_until([&] { return display.pixel(5, H - 20) == platform::kBarColour; }));
    const BgraBuffer band = display.read_screen(W - 121, H - 324, 121, platform::kLabelCellHeight);
    int white = 0;
    for (size_t i = 0; i < band.pixels.size(); i += 4)
        white += band.pixels[i] > 230 && band.pixels[i + 1] > 230 && band.pixels[i + 2] > 230;
    EXPECT_GT(white, 20) << "size label \" 399 x 299 \"";
    xdo({"key", "Escape"});
    ASSERT_TRUE(run.finish());
}

// Clicks on the toolbar of a finished selection, each on an overlay of its own.
TEST_F(Overlay, ToolbarClicks) {
    const int W = display.width(), H = display.height(), left = (W - 332) / 2;
    // Offsets 50, 166 and 282 are the button centres, and 108 is in the gap that belongs to OK.
    // The three clicks followed by Return are in Copy's column: a wrong hit would end with Copy,
    // and a new drag would change the selection, so both would fail expect_outcome.
    struct Case {
        const char* name;
        int x, y;
        const char* then_key;  // sent after the click, for clicks that must not end the overlay
        OverlayAction want;
    } const cases[] = {
        {"OK", left + 50, H - 24, nullptr, OverlayAction::Confirm},
        {"gap after OK", left + 108, H - 24, nullptr, OverlayAction::Confirm},
        {"Copy", left + 166, H - 24, nullptr, OverlayAction::Copy},
        {"Cancel", left + 282, H - 24, nullptr, OverlayAction::Cancel},
        {"10 left of OK", left - 10, H - 24, nullptr, OverlayAction::Cancel},
        {"right of Cancel", left + 400, H - 24, nullptr, OverlayAction::Cancel},
        {"bar's top margin above Copy", left + 166, H - 44, "Return", OverlayAction::Confirm},
        {"bar's bottom margin below Copy", left + 166, H - 4, "Return", OverlayAction::Confirm},
        {"above the bar: no new drag", left + 166, H - 200, "Return", OverlayAction::Confirm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayRun run(*overlay, screen);
        ASSERT_TRUE(run.wait_ready(display));
        drag(400, 300, 1000, 700);
        xdo({"mousemove", std::to_string(c.x), std::to_string(c.y), "click", "1"});
        if (c.then_key) xdo({"mousemove", "20", "20", "key", c.then_key});
        Result<OverlayOutcome> out = run.finish();
        ASSERT_TRUE(out) << out.error();
        expect_outcome(*out, c.want, {400, 300, 1000, 700});
    }
}

TEST_F(Overlay, CoversThePrimaryMonitorOnly) {
    ScopedPrimaryMonitor primary(display, 100, 50, 800, 600);
    // The fixture's picture was taken before the primary monitor changed, so a new one is needed.
    Result<BgraBuffer> grab = platform::make_x11_screen_grabber()->grab_primary();
    ASSERT_TRUE(grab) << grab.error();
    OverlayRun run(*overlay, *grab);
    ASSERT_TRUE(run.wait_ready(display));
    const Window w = *display.overlay_window();
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(display.display(), w, &attrs));
    EXPECT_EQ(attrs.x, 100);
    EXPECT_EQ(attrs.y, 50);
    EXPECT_EQ(attrs.width, 800);
    EXPECT_EQ(attrs.height, 600);
    // Override-redirect keeps a window manager from moving or resizing the overlay.
    EXPECT_TRUE(attrs.override_redirect);
    drag(200, 150, 500, 400);  // root positions; the selection is in the monitor's pixels
    // The keypad's Enter has to confirm just like Return.
    xdo({"key", "KP_Enter"});
    Result<OverlayOutcome> out = run.finish();
    ASSERT_TRUE(out) << out.error();
    expect_outcome(*out, OverlayAction::Confirm, {100, 100, 400, 350});
}

// A grab that another client holds aborts the capture with an error and leaves nothing behind.
TEST_F(Overlay, FailedGrabAbortsWithError) {
    Display* d = display.display();
    const Window root = DefaultRootWindow(d);
    for (bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "pointer");
        ASSERT_EQ(keyboard ? XGrabKeyboard(d, root, 0, GrabModeAsync, GrabModeAsync, CurrentTime)
                           : XGrabPointer(d, root, 0, 0, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
                  GrabSuccess);
        XSync(d, 0);
        std::atomic<bool> stop{false};
        Result<OverlayOutcome> out = overlay->run(screen, stop);
        // Released before the assertions, so that a failing one does not leave the grab held.
        keyboard ? XUngrabKeyboard(d, CurrentTime) : XUngrabPointer(d, CurrentTime);
        XSync(d, 0);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), keyboard ? "按键抓取失败 (status 1)" : "鼠标抓取失败 (status 1)");
        // Whichever grab the overlay did get before the refused one has to be given back as well.
        expect_gone();
    }
}

TEST_F(Overlay, StopRequestClosesIt) {
    OverlayRun run(*overlay, screen);
    ASSERT_TRUE(run.wait_ready(display));
    drag(10, 10, 200, 100);
    // A stop request ends the run as Cancel, without an error, even though a selection is
    // finished.
    run.stop.store(true);
    Result<OverlayOutcome> out = run.finish();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->action, OverlayAction::Cancel);
    expect_gone();
}

TEST_F(Overlay, OneAtATime) {
    OverlayRun run(*overlay, screen);
    ASSERT_TRUE(run.wait_ready(display));
    std::atomic<bool> stop{false};
    // Called on the test's thread while the first run is up: it must return with an error at once,
    // and the first must still react to Escape.
    Result<OverlayOutcome> second = overlay->run(screen, stop);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "截图已在进行中");
    xdo({"key", "Escape"});
    EXPECT_TRUE(run.finish());
}

TEST(OverlayErrors, BadPictureAndNoDisplay) {
    std::atomic<bool> stop{false};
    auto overlay = platform::make_x11_capture_overlay();
    EXPECT_EQ(overlay->run(BgraBuffer{{}, 0, 0}, stop).error(), "截图画面无效 (0x0)");
    // 2 x 2 pixels need 16 bytes, so 12 don't match the stated size.
    EXPECT_EQ(overlay->run(BgraBuffer{std::vector<uint8_t>(12), 2, 2}, stop).error(), "截图画面无效 (2x2)");

    PrivateXServer server;
    ASSERT_FALSE(server.name().empty());
    const std::string gone = server.name();
    // Killed before the overlay is asked to run, so the name leads to no server.
    server.kill_now();
    EXPECT_EQ(platform::make_x11_capture_overlay(gone)->run(pattern_picture(0, 0, 4, 4), stop).error(),
              "No screen");
}

// The X server going away while the overlay is up ends it with an error instead of ending the process.
TEST(OverlayErrors, ServerGoneWhileShown) {
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty());
    auto overlay = platform::make_x11_capture_overlay(server.name());
    OverlayRun run(*overlay, pattern_picture(0, 0, 640, 480));
    {
        // Xlib's default reaction to a lost connection is to exit the process, so this one must be
        // closed before kill_now. The overlay's own connection is then the one put to the test.
        TestDisplay probe(server.name());  // closed before the server goes
        ASSERT_TRUE(probe.connected());
        ASSERT_TRUE(run.wait_ready(probe));
    }
    server.kill_now();
    Result<OverlayOutcome> out = run.finish();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "与显示服务器的连接已断开");
}

}  // namespace
}  // namespace qpx::test

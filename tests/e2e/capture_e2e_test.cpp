// End to end: region capture and the self-test in the real program under a virtual X server whose
// root window shows a known pattern. The hotkey is pressed with xdotool; the save dialog is a
// stand-in zenity on the program's PATH that names the file to write; the clipboard is read with
// xclip. Every step waits for what it needs to see (a window, a file, pixels of the page).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "app/fakes.h"
#include "headless.h"
#include "image_files/image_decoders.h"
#include "logic/compress_log.h"
#include "logic/region_capture.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "x11_harness.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

constexpr int kWidth = 1200, kHeight = 800;
constexpr int kTimeoutMs = 30000;

Bytes read_bytes(const std::filesystem::path& path) {
    const std::string text = read_text(path);
    return Bytes(text.begin(), text.end());
}

void expect_decodes_to(const Bytes& stream, const BgraBuffer& region) {
    Result<DecodedImage> decoded = decode_image(stream);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, region.width);
    EXPECT_EQ(decoded->height, region.height);
    EXPECT_TRUE(decoded->pixels == *app::bgra_chunks_to_rgb(region));
}

class Fixture : public testing::Test {
protected:
    void SetUp() override {
        if (!screen.connected() || !x.connected()) GTEST_SKIP() << "no X display";
        work = home.dir() / "work";
        bin = home.dir() / "bin";
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(bin);
    }
    void start() {
        program.emplace(work, std::vector<std::string>{}, bin);
        ASSERT_GT(program->pid(), 0);
        w = x.wait_for_window(program->pid(), kTimeoutMs);
        ASSERT_TRUE(w) << "no window appeared";
    }
    void close() {
        x.request_close(*w);
        EXPECT_TRUE(program->exited_cleanly(kTimeoutMs)) << program->log();
    }

    TempHome home;
    TestDisplay screen;
    X11Session x;
    std::filesystem::path work, bin;
    std::optional<ProgramRun> program;
    std::optional<WindowInfo> w;
};

// ---- capture ----------------------------------------------------------------------------------------

class CaptureEndToEnd : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        if (IsSkipped()) return;
        screen.paint_pattern();
        shot = home.dir() / "shot.qpx";
        // The save dialog: records its arguments, answers with the file to write.
        write_text(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                       (home.dir() / "zenity-calls").string() + "'\necho '" + shot.string() +
                                       "'\n");
        chmod((bin / "zenity").c_str(), 0755);
    }
    // The root window black again for the tests that follow.
    void TearDown() override {
        if (screen.connected()) screen.paint_black();
    }
    // Presses the screenshot hotkey until the overlay is up and holds the keyboard and pointer.
    testing::AssertionResult hotkey_opens_the_overlay() {
        if (!xdotool({"keydown", "ctrl+shift+s"})) return testing::AssertionFailure() << "xdotool failed";
        const bool up = wait_until(
            [&] { return screen.overlay_window() && screen.input_grabbed_elsewhere(); }, kTimeoutMs);
        xdotool({"keyup", "ctrl+shift+s"});
        if (up) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no overlay; stderr: " << program->log();
    }
    bool overlay_gone() {
        return wait_until([&] { return !screen.overlay_window() && !screen.input_grabbed_elsewhere(); },
                          kTimeoutMs);
    }
    int dialog_calls() const {
        const std::string calls = read_text(home.dir() / "zenity-calls");
        int n = 0;
        for (size_t at = calls.find("--file-selection"); at != std::string::npos;
             at = calls.find("--file-selection", at + 1)) {
            ++n;
        }
        return n;
    }

    std::filesystem::path shot;
};

// The hotkey opens the overlay; a drag and Enter give the saved stream of exactly that region and one
// log line; Esc ends it with no dialog; Copy puts the region on the clipboard (its stream and a PNG).
TEST_F(CaptureEndToEnd, HotkeyDragEnterEscapeAndCopy) {
    start();
    // A region of the root window beside the program's window, so it shows the pattern.
    const int x0 = std::max(w->x + w->width, 0) + 60, y0 = 400;
    ASSERT_LE(x0 + 400, screen.width()) << "the screen is too narrow";
    const BgraBuffer region = pattern_picture(x0, y0, 400, 200);

    ASSERT_TRUE(hotkey_opens_the_overlay());
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
                 std::to_string(x0 + 400), std::to_string(y0 + 200), "mouseup", "1", "key", "Return"}));
    EXPECT_TRUE(overlay_gone());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(shot); }, kTimeoutMs))
        << program->log();
    expect_decodes_to(read_bytes(shot), region);
    EXPECT_EQ(dialog_calls(), 1);
    EXPECT_NE(read_text(home.dir() / "zenity-calls").find("--filename=screenshot_"), std::string::npos);
    const auto records = app::parse_compress_log(read_text(home.log_file()));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], "screenshot.png");
    EXPECT_EQ(records[1][1], "400");
    EXPECT_EQ(records[1][2], "200");
    EXPECT_EQ(records[1][7], "LosslessOnly");

    ASSERT_TRUE(hotkey_opens_the_overlay());
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
                 std::to_string(x0 + 100), std::to_string(y0 + 100), "mouseup", "1", "key", "Escape"}));
    EXPECT_TRUE(overlay_gone());

    // The next capture can only start once the last one has ended and its message was handled in the
    // frame before: so by now the Esc capture's end has been taken, and it showed no dialog.
    ASSERT_TRUE(hotkey_opens_the_overlay());
    EXPECT_EQ(dialog_calls(), 1);
    const platform::Rect copy = platform::toolbar_buttons(screen.width(), screen.height())[1].box;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
                         std::to_string(x0 + 400), std::to_string(y0 + 200), "mouseup", "1", "mousemove",
                         std::to_string(copy.x + copy.width / 2), std::to_string(copy.y + copy.height / 2),
                         "click", "1"}));
    EXPECT_TRUE(overlay_gone());
    Bytes copied;
    EXPECT_TRUE(wait_until(
        [&] {
            copied = run_command({"xclip", "-selection", "clipboard", "-t", "QPXImage", "-o"}).out;
            return !copied.empty();
        },
        kTimeoutMs));
    expect_decodes_to(copied, region);
    // The same region as an opaque PNG, for programs that paste pictures only in that form.
    Result<app::Picture> png =
        app::decode_picture(run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}).out);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->channels, 3);
    EXPECT_TRUE(png->samples == *app::bgra_chunks_to_rgb(region));
    EXPECT_EQ(app::parse_compress_log(read_text(home.log_file())).size(), 2u) << "no line for Esc or Copy";
    EXPECT_EQ(dialog_calls(), 1);
    close();
}

// ---- diagnostics ------------------------------------------------------------------------------------

using Rect = std::pair<ImVec2, ImVec2>;

// Where the program draws the Diagnostics page's captions, before a run and after one that passed.
std::map<std::string, Rect> diagnostics_layout() {
    HeadlessGui gui(true, ImVec2(kWidth, kHeight));
    FakeServices fake;
    auto state = app::create_app_state(std::nullopt, fake.services());
    std::map<std::string, Rect> rects;
    const auto frames = [&] {
        for (int i = 0; i < 2; ++i) gui.frame([&] { app::update(*state, {}); });
        for (const auto& item : gui.items().items) rects.emplace(item.caption, Rect{item.min, item.max});
    };
    frames();
    state->tab = app::Tab::Diagnostics;
    state->diagnostics.diag_results = {{"a", "b", true}, {"c", "d", true}, {"e", "f", true}};
    frames();
    return rects;
}

bool green(const uint8_t* p) {
    return p[1] > 120 && p[1] > p[0] + 40 && p[1] > p[2] + 40;
}

class DiagnosticsEndToEnd : public Fixture {
protected:
    // Grabs the window until `ready` holds; the last grab (the test fails after the timeout).
    RgbImage until(const std::function<bool(const RgbImage&)>& ready, const char* what) {
        PictureWait seen = x.wait_for_picture(*w, ready, kTimeoutMs);
        EXPECT_TRUE(seen) << "no " << what;
        return std::move(seen.image);
    }
};

TEST_F(DiagnosticsEndToEnd, RunShowsThreePassedChecksAndTheLog) {
    const std::map<std::string, Rect> at = diagnostics_layout();
    for (const char* caption : {"🔬 功能检测", "▶ 运行全部检测", "结果: 3/3 通过", "✅ 全部通过"}) {
        ASSERT_TRUE(at.count(caption)) << caption;
    }
    start();
    until([&](const RgbImage& img) { return count_pixels(img, rect_of(at.at("🔬 功能检测")), ink) > 20; },
          "tab bar");
    EXPECT_TRUE(click_seen(x, *w, rect_of(at.at("🔬 功能检测")), kTimeoutMs));
    until(
        [&](const RgbImage& img) { return count_pixels(img, rect_of(at.at("▶ 运行全部检测")), green) > 20; },
        "run button");
    EXPECT_TRUE(click_seen(x, *w, rect_of(at.at("▶ 运行全部检测")), kTimeoutMs));
    const RgbImage done = until(
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(at.at("✅ 全部通过")), green) > 20 &&
                   count_pixels(img, rect_of(at.at("结果: 3/3 通过")), green) > 20;
        },
        "all checks passed");
    // The pointer leaves the run button, which then shows its resting face.
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(w->x + kWidth - 20), std::to_string(w->y + kHeight - 60)}));
    const Rect button = at.at("▶ 运行全部检测");
    const RgbImage shown = until(
        [&](const RgbImage& img) {
            return std::memcmp(img.at(int(button.first.x) + 2, int(button.first.y) + 2),
                               done.at(int(button.first.x) + 2, int(button.first.y) + 2), 3) != 0;
        },
        "the run button at rest");
    save_screenshot("diagnostics_after_run.png", shown);
    close();
}

}  // namespace
}  // namespace qpx::test

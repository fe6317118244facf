// End to end: the viewer's toolbar in the real program under a virtual X server, with ONNX Runtime
// beside the program and tiny models (nearest-neighbour Resize by 2 and by 4) in its "models" folder.
// Every button is clicked on the screen: the picture comes up enhanced 4x, 2x and Save HD, the AI
// switch, Open, Next and Previous, zoom, fit, rotate, full screen, and the capture button with a drag
// on the overlay. Where the program draws comes from headless frames of the same code with the same
// fonts, runtime and models; the dialogs are a stand-in zenity on the program's PATH. Every step waits
// for what it needs to see (pixels of the window, the overlay, a file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "app/fakes.h"
#include "common/file_io.h"
#include "enhance/model_discovery.h"
#include "headless.h"
#include "image_files/image_decoders.h"
#include "logic/region_capture.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "viewer_fixtures.h"
#include "viewer_screen.h"
#include "x11/dl_library.h"
#include "x11_harness.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

namespace fs = std::filesystem;
constexpr int kTimeoutMs = 60000;
using Rect = std::pair<ImVec2, ImVec2>;

fs::path program_dir() {
    const char* binary = std::getenv("QPX_BINARY");
    return binary ? fs::path(binary).parent_path() : fs::current_path();
}

// Blocks of 20 x 20 pixels in colours that differ from block to block (a misplaced or missized picture
// on the screen differs from it at once), with a little texture inside each block.
TestImage blocks(uint32_t w, uint32_t h, uint8_t seed) {
    TestImage t{"blocks", w, h, Bytes(size_t{w} * h * 3)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &t.pixels[(size_t{y} * w + x) * 3];
            const uint32_t bx = x / 20, by = y / 20, k = bx * 7 + by * 13 + seed;
            p[0] = static_cast<uint8_t>(40 + (k * 53) % 190 + (x % 3));
            p[1] = static_cast<uint8_t>(40 + (k * 97 + seed * 31) % 190);
            p[2] = static_cast<uint8_t>(40 + (k * 29 + 80) % 190 + (y % 3));
        }
    }
    return t;
}

// The picture turned a quarter clockwise.
TestImage turned(const TestImage& in) {
    TestImage out{in.name, in.height, in.width, Bytes(in.pixels.size())};
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint32_t sx = y, sy = in.height - 1 - x;
            std::memcpy(&out.pixels[(size_t{y} * out.width + x) * 3],
                        &in.pixels[(size_t{sy} * in.width + sx) * 3], 3);
        }
    }
    return out;
}

// The rows of the picture's middle that a view `fraction` of its height shows (a picture taller than
// the area, centred in it).
TestImage middle_rows(const TestImage& in, double fraction) {
    const auto rows = static_cast<uint32_t>(in.height * std::min(fraction, 1.0));
    const uint32_t top = (in.height - rows) / 2;
    const size_t row = size_t{in.width} * 3;
    return TestImage{in.name, in.width, rows,
                     Bytes(in.pixels.begin() + top * row, in.pixels.begin() + (top + rows) * row)};
}

// The program's page in headless frames of the same code: the same window size, fonts, runtime and
// models, and the same clicks, so its captions and picture lie where the program draws them.
class HeadlessViewer {
  public:
    HeadlessViewer(const fs::path& file, const fs::path& models) : gui_(true, kWindowSize) {
        const Bytes pixel(4, 0);
        (void)fake_.textures.upload(pixel, 1, 1);  // texture 1 is the font atlas in headless frames
        state_ = app::create_app_state(std::nullopt, fake_.services());
        auto upscaler = std::make_shared<app::Upscaler>(app::load_onnx_runtime(loader_.get(), program_dir()));
        std::ostringstream lines;
        app::discover_upscale_models(*upscaler, models, lines);
        state_->upscaler = upscaler;
        app::open_file(state_->viewer, file);
        state_->tab = app::Tab::Viewer;
        settle();
    }
    bool has_runtime() const { return state_->upscaler->has_runtime(); }
    bool has_models() const { return state_->upscaler->has_2x_model() && state_->upscaler->has_4x_model(); }

    // Clicks the caption and runs frames until the page is still. False when it is not drawn.
    bool click(const std::string& caption) {
        if (!gui_.click(caption, body())) return false;
        settle();
        return true;
    }
    // The last item drawn with that caption.
    std::optional<Rect> caption(const std::string& text) const {
        const app::ui::ProbedItem* item = gui_.items().find(text);
        if (!item) return std::nullopt;
        return Rect{item->min, item->max};
    }
    // The first item drawn with that caption (the capture button comes before a photo's scene icon).
    std::optional<Rect> first_caption(const std::string& text) const {
        for (const app::ui::ProbedItem& item : gui_.items().items) {
            if (item.caption == text) return Rect{item.min, item.max};
        }
        return std::nullopt;
    }
    // Where the picture shown is painted (its first quad).
    ScreenRect image() const { return image_; }
    const app::ViewerState& viewer() const { return state_->viewer; }
    FakeDialogs& fake_dialogs() { return fake_.dialogs; }

  private:
    std::function<void()> body() {
        return [this] { app::update(*state_, {}); };
    }
    void settle() {
        settle_viewer_frames(gui_, state_->viewer, body());
        image_ = shown_picture(state_->viewer);
    }

    std::unique_ptr<platform::LibraryLoader> loader_ = platform::make_dl_loader();
    HeadlessGui gui_;
    FakeServices fake_;
    std::unique_ptr<app::AppState> state_;
    ScreenRect image_;
};

class ToolbarEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!screen.connected() || !x.connected()) GTEST_SKIP() << "no X display";
        work = home.dir() / "work";
        bin = home.dir() / "bin";
        fs::create_directories(work / "pics");
        fs::create_directories(work / "models");
        fs::create_directories(bin);
        // The tiny models of the enhancement tests, under the names the program looks for.
        const fs::path built = home.dir() / "built";
        fs::create_directories(built);
        const CommandResult made = run_command({"/usr/bin/python3", QPX_MAKE_MODELS, built.string()});
        if (made.exit_code != 0) GTEST_SKIP() << "python3-onnx cannot build the tiny models";
        fs::copy_file(built / "resize_x2.onnx", work / "models" / "RGT_x2.onnx");
        fs::copy_file(built / "resize_x4.onnx", work / "models" / "RGT_x4.onnx");
        // The dialogs: each records its arguments and answers with the path in `answer`.
        write_text(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + calls().string() + "'\ncat '" +
                                       (home.dir() / "answer").string() + "'\n");
        chmod((bin / "zenity").c_str(), 0755);
        screen.paint_pattern();
    }
    // The root window black again for the tests that follow.
    void TearDown() override {
        if (screen.connected()) screen.paint_black();
    }
    fs::path calls() const { return home.dir() / "zenity-calls"; }
    void answer(const fs::path& p) { write_text(home.dir() / "answer", p.string()); }

    // Clicks the caption where the headless page has it, then lets the headless page click it too.
    void press(HeadlessViewer& page, const std::string& caption) {
        const std::optional<Rect> r = page.caption(caption);
        ASSERT_TRUE(r) << caption << " is not drawn";
        EXPECT_TRUE(click_seen(x, *w, rect_of(*r), kTimeoutMs)) << caption;
        ASSERT_TRUE(page.click(caption));
    }
    // Waits until the screen shows `picture` where the headless page paints its picture; the last grab.
    RgbImage shows(const HeadlessViewer& page, const TestImage& picture, const std::string& what,
                   double limit = 16.0) {
        const ScreenRect at = page.image();
        const PictureWait seen = x.wait_for_picture(
            *w, [&](const RgbImage& s) { return mean_difference(s, at, picture) < limit; }, kTimeoutMs);
        EXPECT_TRUE(seen) << "no " << what;
        EXPECT_LT(mean_difference(seen.image, at, picture), limit) << what << "\n" << program->log();
        return seen.image;
    }

    TempHome home;
    TestDisplay screen;
    X11Session x;
    fs::path work, bin;
    std::optional<ProgramRun> program;
    std::optional<WindowInfo> w;
};

TEST_F(ToolbarEndToEnd, EveryControlOnTheScreen) {
    const TestImage a = blocks(160, 120, 1), b = blocks(200, 100, 5);
    const fs::path file_a = work / "pics" / "a.qpx", file_b = work / "pics" / "b.qpx";
    write_bytes(file_a, qpx_stream(a));
    write_bytes(file_b, qpx_stream(b));
    HeadlessViewer page(file_a, work / "models");
    if (!page.has_runtime()) GTEST_SKIP() << "no ONNX Runtime beside the program";
    ASSERT_TRUE(page.has_models());
    ASSERT_TRUE(page.viewer().enhanced);
    ASSERT_FLOAT_EQ(page.image().width(), 640.0f);  // 4x, fits the window

    program.emplace(work, std::vector<std::string>{file_a.string()}, bin);
    w = x.wait_for_window(program->pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    save_screenshot("toolbar_enhanced_4x.png", shows(page, a, "the picture enhanced 4x"));
    const std::string started = program->log();
    EXPECT_NE(started.find("[upscale] 2x 模型就绪"), std::string::npos) << started;
    EXPECT_NE(started.find("[viewer] 场景: 截图/AI 4x超分"), std::string::npos) << started;

    press(page, "🔍 2x超分");
    ASSERT_FLOAT_EQ(page.image().width(), 320.0f);
    save_screenshot("toolbar_enhanced_2x.png", shows(page, a, "the picture enhanced 2x"));

    answer(work / "hd");
    page.fake_dialogs().save_answers = {(home.dir() / "headless_hd.png").string()};
    press(page, "💾 另存高清");
    ASSERT_TRUE(wait_until([&] { return fs::exists(work / "hd.png"); }, kTimeoutMs)) << program->log();
    Result<std::vector<uint8_t>> hd = app::read_regular_file(work / "hd.png");
    ASSERT_TRUE(hd);
    Result<app::Picture> hd_picture = app::decode_picture(*hd);
    ASSERT_TRUE(hd_picture) << hd_picture.error();
    EXPECT_EQ(hd_picture->width, 320u);
    EXPECT_EQ(hd_picture->height, 240u);
    EXPECT_NE(read_text(calls()).find("--filename="), std::string::npos);

    press(page, "🔛");
    ASSERT_FLOAT_EQ(page.image().width(), 160.0f);  // the preview again
    shows(page, a, "the picture without enhancement");

    press(page, "▶ 下一张");
    shows(page, b, "the next picture, enhanced");
    press(page, "◀ 上一张");
    shows(page, a, "the previous picture, enhanced");
    answer(file_b);
    page.fake_dialogs().open_answer = file_b.string();
    press(page, "📂 打开");
    shows(page, b, "the opened picture");
    press(page, "◀ 上一张");
    shows(page, a, "the first picture again");

    press(page, "🔍+ 放大");
    ASSERT_FLOAT_EQ(page.image().width(), 800.0f);
    shows(page, a, "the picture zoomed in");
    press(page, "🔍- 缩小");
    shows(page, a, "the picture zoomed out");
    press(page, "↔ 适应宽度");
    const ScreenRect wide = page.image();  // the part of the picture inside the area
    ASSERT_GT(wide.width(), 1100.0f);
    shows(page, middle_rows(a, wide.height() / (wide.width() * a.height / a.width)),
          "the picture fitted to the width");
    press(page, "⬜ 适应窗口");
    shows(page, a, "the picture fitted to the window");
    press(page, "🔄 旋转");
    save_screenshot("toolbar_rotated.png", shows(page, turned(a), "the picture turned"));
    press(page, "⛶ 全屏");
    ASSERT_FALSE(page.caption("📷  查看照片"));  // no tab bar
    save_screenshot("toolbar_fullscreen.png", shows(page, turned(a), "the picture in full screen"));
    press(page, "⛶ 全屏");
    ASSERT_TRUE(page.caption("📷  查看照片"));
    shows(page, turned(a), "the picture with the tab bar again");

    // The capture: the overlay on this thread of the program, a drag beside its window and Enter, then
    // the save dialog; no compression-log line.
    const fs::path shot = work / "shot";
    answer(shot);
    const std::optional<Rect> camera = page.first_caption("📷");
    ASSERT_TRUE(camera);
    // The capture runs on its worker: frames come after the release, until the overlay takes the screen.
    EXPECT_TRUE(click_seen(x, *w, rect_of(*camera), kTimeoutMs)) << "the capture button";
    ASSERT_TRUE(
        wait_until([&] { return screen.overlay_window() && screen.input_grabbed_elsewhere(); }, kTimeoutMs))
        << program->log();
    const int x0 = std::max(w->x + w->width, 0) + 60, y0 = 400;
    ASSERT_LE(x0 + 300, screen.width()) << "the screen is too narrow";
    const BgraBuffer region = pattern_picture(x0, y0, 300, 150);
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
                 std::to_string(x0 + 300), std::to_string(y0 + 150), "mouseup", "1", "key", "Return"}));
    ASSERT_TRUE(wait_until([&] { return fs::exists(work / "shot.qpx"); }, kTimeoutMs)) << program->log();
    EXPECT_TRUE(wait_until([&] { return !screen.overlay_window(); }, kTimeoutMs));
    Result<std::vector<uint8_t>> stream = app::read_regular_file(work / "shot.qpx");
    ASSERT_TRUE(stream);
    Result<DecodedImage> decoded = decode_image(*stream);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 300u);
    EXPECT_EQ(decoded->height, 150u);
    EXPECT_TRUE(decoded->pixels == *app::bgra_chunks_to_rgb(region));
    EXPECT_NE(read_text(calls()).find("--filename=截图_"), std::string::npos) << read_text(calls());
    EXPECT_FALSE(fs::exists(home.log_file()));
    save_screenshot("toolbar_after_capture.png", shows(page, turned(a), "the viewer after the capture"));
    EXPECT_EQ(program->log().find("Screenshot failed"), std::string::npos) << program->log();
}

}  // namespace
}  // namespace qpx::test

// End to end: the viewer of the real program under a virtual X server. Started with a .qpx file it
// shows the picture; a striped file shows its full resolution on request; 1:1 shows the source's
// pixels exactly; a broken file shows the error dialog. Where the program draws comes from headless
// frames of the same code with the same fonts; every check waits for its condition on the screen,
// with generous deadlines.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "app/fakes.h"
#include "headless.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "viewer_fixtures.h"
#include "viewer_screen.h"
#include "x11_harness.h"

namespace qpx::test {
namespace {

namespace fs = std::filesystem;
constexpr int kTimeoutMs = 60000;
using Rect = std::pair<ImVec2, ImVec2>;

// What the program shows for a file, from headless frames at the window's size with the real fonts:
// the image rectangle and the rectangles of the captions, after `steps` (clicks) are applied.
struct HeadlessView {
    ScreenRect image;
    ScreenRect error_dialog;
    std::map<std::string, Rect> captions;
};

HeadlessView headless_view(const fs::path& file, const std::vector<std::string>& clicks = {}) {
    HeadlessGui gui(true, kWindowSize);
    FakeServices fake;
    const Bytes pixel(4, 0);
    (void)fake.textures.upload(pixel, 1, 1);  // texture 1 is the font atlas in headless frames
    std::unique_ptr<app::AppState> state = app::create_app_state(file.string(), fake.services());
    const auto body = [&] { app::update(*state, {}); };
    settle_viewer_frames(gui, state->viewer, body);
    for (const std::string& caption : clicks) {
        gui.click(caption, body);
        settle_viewer_frames(gui, state->viewer, body);
    }
    HeadlessView view;
    for (const auto& item : gui.items().items) view.captions[item.caption] = {item.min, item.max};
    view.image = shown_picture(state->viewer);
    if (const ImGuiWindow* dialog = ImGui::FindWindowByName("##viewer_error")) {
        view.error_dialog = {dialog->Pos,
                             ImVec2(dialog->Pos.x + dialog->Size.x, dialog->Pos.y + dialog->Size.y)};
    }
    return view;
}

class ViewerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x.connected()) GTEST_SKIP() << "no X display";
        work = home.dir() / "work";
        fs::create_directories(work);
    }
    TempHome home;
    X11Session x;
    fs::path work;
};

TEST_F(ViewerEndToEnd, StartedWithAQpxFileShowsThePicture) {
    const char* corpus = std::getenv("QPX_CORPUS_DIR");
    if (!corpus || !*corpus || !fs::is_directory(corpus) || fs::is_empty(corpus)) GTEST_SKIP() << "no corpus";
    fs::path source;
    for (const char* name : {"p02_coffee.png", "p04_motorcycle_left.png", "p01_astronaut.png"}) {
        if (fs::exists(fs::path(corpus) / name)) {
            source = fs::path(corpus) / name;
            break;
        }
    }
    if (source.empty()) GTEST_SKIP() << "no photo in the corpus";
    const TestImage photo = load_png_rgb(source);
    ASSERT_FALSE(photo.pixels.empty());
    const fs::path file = work / "photo.qpx";
    write_bytes(file, qpx_stream(photo));

    const HeadlessView view = headless_view(file);
    ASSERT_FLOAT_EQ(view.image.width(), float(photo.width));  // shown at its size: it fits the window

    ProgramRun program(work, {file.string()});
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    const PictureWait shown = x.wait_for_picture(
        *w, [&](const RgbImage& img) { return mean_difference(img, view.image, photo) < 12.0; }, kTimeoutMs);
    save_screenshot("viewer_photo.png", shown.image);
    EXPECT_LT(mean_difference(shown.image, view.image, photo), 12.0) << program.log();
}

// 4000 × 2200 (over the pixel budget) in blocks of 500 × 400 of distinct colours, with a grid of lines
// 4 pixels wide: striped, its preview is 2000 × 1100 (every second row and column), and its full
// resolution is decoded on the worker.
TestImage block_picture() {
    TestImage t{"blocks", 4000, 2200, {}};
    t.pixels.resize(size_t(t.width) * t.height * 3);
    for (uint32_t y = 0; y < t.height; ++y) {
        for (uint32_t x = 0; x < t.width; ++x) {
            uint8_t* p = &t.pixels[(size_t(y) * t.width + x) * 3];
            const uint32_t bx = x / 500, by = y / 400;
            const bool line = x % 500 < 4 || y % 400 < 4;
            p[0] = line ? 255 : uint8_t(40 + bx * 28);
            p[1] = line ? 255 : uint8_t(40 + by * 40);
            p[2] = line ? 255 : uint8_t(220 - (bx + by) * 12);
        }
    }
    return t;
}

TEST_F(ViewerEndToEnd, StripedFileAtFullResolution) {
    const TestImage picture = block_picture();
    const fs::path file = work / "striped.qpx";
    write_bytes(file, striped_stream(picture));
    const std::string button = "📐 全分辨率 4000x2200";
    // The enhanced picture would be shown in place of the full resolution: the AI switch goes off first.
    const HeadlessView enhanced = headless_view(file);
    ASSERT_TRUE(enhanced.captions.count("🔛"));
    const HeadlessView preview = headless_view(file, {"🔛"});
    ASSERT_TRUE(preview.captions.count(button));
    ASSERT_TRUE(preview.captions.count("显示 2000x1100"));
    const HeadlessView full = headless_view(file, {"🔛", button});
    ASSERT_FALSE(full.captions.count(button));

    ProgramRun program(work, {file.string()});
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    const Rect full_button = preview.captions.at(button), ai_switch = enhanced.captions.at("🔛");
    const auto dark_green = [](const uint8_t* p) {
        return p[0] < 30 && p[1] > 80 && p[1] < 130 && p[2] < 80;
    };
    const auto ai_blue = [](const uint8_t* p) { return p[0] < 10 && p[1] > 100 && p[1] < 140 && p[2] > 180; };
    EXPECT_TRUE(x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_pixels(img, rect_of(ai_switch), ai_blue) > 100; },
        kTimeoutMs))
        << "the AI switch is not on";
    ASSERT_TRUE(click_seen(x, *w, rect_of(ai_switch), kTimeoutMs)) << "the AI switch";
    const PictureWait before = x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(ai_switch), ai_blue) == 0 &&
                   count_pixels(img, rect_of(full_button), dark_green) > 100 &&
                   mean_difference(img, preview.image, picture) < 40.0;
        },
        kTimeoutMs);
    save_screenshot("viewer_striped_preview.png", before.image);
    ASSERT_GT(count_pixels(before.image, rect_of(full_button), dark_green), 100)
        << "no full-resolution button";

    ASSERT_TRUE(click_seen(x, *w, rect_of(full_button), kTimeoutMs)) << "the full-resolution button";
    // At the fitted size the full picture looks like its preview: the decode's end is its log line.
    EXPECT_TRUE(wait_until(
        [&] { return program.log().find("[viewer] 全分辨率加载完成: 4000x2200") != std::string::npos; },
        kTimeoutMs))
        << program.log();
    const PictureWait after = x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return mean_difference(img, full.image, picture) < 12.0 &&
                   count_pixels(img, rect_of(full_button), dark_green) <= 100;
        },
        kTimeoutMs);
    save_screenshot("viewer_striped_full.png", after.image);
    EXPECT_LT(mean_difference(after.image, full.image, picture), 12.0) << program.log();
    EXPECT_LE(count_pixels(after.image, rect_of(full_button), dark_green), 100)
        << "the full-resolution button is still shown";
}

// Columns and rows that alternate light and dark, so a picture placed half a pixel off shows every
// screen column as the blend of two.
TestImage fine_stripes(uint32_t width, uint32_t height) {
    TestImage t{"stripes", width, height, {}};
    t.pixels.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &t.pixels[(size_t(y) * width + x) * 3];
            p[0] = x % 2 ? 240 : 16;
            p[1] = uint8_t(x * 7 + y * 3);
            p[2] = y % 2 ? 200 : 40;
        }
    }
    return t;
}

// The pixels of the screen in the picture's rectangle that differ from the picture's.
int differing_pixels(const RgbImage& screen, const ScreenRect& at, const TestImage& picture) {
    const int x0 = int(at.min.x), y0 = int(at.min.y);
    int differ = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const int sx = x0 + int(x), sy = y0 + int(y);
            if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) {
                return int(picture.width * picture.height);
            }
            const uint8_t* s = screen.at(sx, sy);
            const uint8_t* p = &picture.pixels[(size_t(y) * picture.width + x) * 3];
            differ += s[0] != p[0] || s[1] != p[1] || s[2] != p[2];
        }
    }
    return differ;
}

// "1:1" on a picture whose width leaves an odd number of points free in the image area: the picture's
// corner is put on a whole pixel, and the screen shows exactly the source's pixels.
TEST_F(ViewerEndToEnd, OneToOneShowsTheSourcePixels) {
    // The area's width, from a picture fitted to it; the picture's width leaves an odd remainder.
    const fs::path probe = work / "probe.qpx";
    write_bytes(probe, qpx_stream(fine_stripes(300, 200)));
    const float area = headless_view(probe, {"🔛", "↔ 适应宽度"}).image.width();
    ASSERT_EQ(area, std::floor(area));
    const uint32_t width = (int(area) - 301) % 2 != 0 ? 301 : 302;
    const TestImage picture = fine_stripes(width, 201);
    const fs::path file = work / "stripes.qpx";
    write_bytes(file, qpx_stream(picture));
    const HeadlessView view = headless_view(file, {"🔛", "↔ 适应宽度", "1:1 原图"});
    ASSERT_EQ(view.image.width(), float(width));
    ASSERT_EQ(view.image.min.x, std::floor(view.image.min.x));  // whole pixels
    ASSERT_EQ(view.image.min.y, std::floor(view.image.min.y));

    ProgramRun program(work, {file.string()});
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    // The AI switch off (the sharpened picture would be shown), the picture enlarged to the area's
    // width, then 1:1.
    const Rect ai_switch = view.captions.at("🔕"), fit_width = view.captions.at("↔ 适应宽度"),
               one_to_one = view.captions.at("1:1 原图");
    const auto ai_blue = [](const uint8_t* p) { return p[0] < 10 && p[1] > 100 && p[1] < 140 && p[2] > 180; };
    ASSERT_TRUE(x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_pixels(img, rect_of(ai_switch), ai_blue) > 100; },
        kTimeoutMs))
        << "the AI switch is not on";
    ASSERT_TRUE(click_seen(x, *w, rect_of(ai_switch), kTimeoutMs)) << "the AI switch";
    ASSERT_TRUE(x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_pixels(img, rect_of(ai_switch), ai_blue) == 0; },
        kTimeoutMs))
        << "the AI switch stays on";
    ASSERT_TRUE(click_seen(x, *w, rect_of(fit_width), kTimeoutMs)) << "fit width";
    ASSERT_TRUE(x.wait_for_picture(
        *w, [&](const RgbImage& img) { return differing_pixels(img, view.image, picture) > 0; }, kTimeoutMs))
        << "not enlarged";
    ASSERT_TRUE(click_seen(x, *w, rect_of(one_to_one), kTimeoutMs)) << "1:1";
    const PictureWait shown = x.wait_for_picture(
        *w, [&](const RgbImage& img) { return differing_pixels(img, view.image, picture) == 0; }, kTimeoutMs);
    save_screenshot("viewer_one_to_one.png", shown.image);
    EXPECT_EQ(differing_pixels(shown.image, view.image, picture), 0) << program.log();
}

TEST_F(ViewerEndToEnd, BrokenFileShowsTheErrorDialog) {
    const fs::path file = work / "broken.qpx";
    write_bytes(file, {'V', 'R', 'W', 0, 0x85, 0, 0, 0});
    const HeadlessView view = headless_view(file);
    ASSERT_TRUE(view.captions.count("确定"));
    const Rect ok = view.captions.at("确定");
    const ScreenRect dialog = view.error_dialog;
    ASSERT_GT(dialog.width(), 300.0f);

    ProgramRun program(work, {file.string()});
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    // The border, in either phase of its blinking, around the dialog.
    const auto border = [](const uint8_t* p) { return p[0] > 150 && p[1] < 80 && p[2] < 80; };
    const int perimeter = int(2 * (dialog.width() + dialog.height()));
    const PictureWait shown = x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(dialog.min, dialog.max), border) > perimeter;
        },
        kTimeoutMs);
    save_screenshot("viewer_error.png", shown.image);
    EXPECT_GT(count_pixels(shown.image, rect_of(dialog.min, dialog.max), border), perimeter);
    // Its message and OK are drawn in light grey and white inside it.
    const auto light = [](const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; };
    EXPECT_GT(count_pixels(shown.image, rect_of(dialog.min, ImVec2(dialog.max.x, ok.first.y)), light), 100);
    EXPECT_GT(count_pixels(shown.image, rect_of(ok), light), 10);
}

}  // namespace
}  // namespace qpx::test

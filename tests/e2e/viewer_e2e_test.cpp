// End to end: the viewer of the real program under a virtual X server. Started with a .qpx file it
// shows the picture; a striped file shows its full resolution on request; a broken file shows the
// error dialog. Where the program draws comes from headless frames of the same code with the same
// fonts; every check waits for its condition on the screen, with generous deadlines.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "app/fakes.h"
#include "headless.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "viewer_fixtures.h"
#include "x11_harness.h"

extern char** environ;

namespace qpx::test {
namespace {

namespace fs = std::filesystem;
const ImVec2 kWindow(1200, 800);  // the window's size at start

std::string artifact(const std::string& name) {
    const char* dir = std::getenv("QPX_ARTIFACT_DIR");
    const fs::path folder = dir ? dir : ".";
    fs::create_directories(folder);
    return (folder / name).string();
}

// Grabs the window until `ok` holds for its pixels (or the deadline passes); the last grab either way.
RgbImage wait_for_screen(X11Session& x, const WindowInfo& w, const std::function<bool(const RgbImage&)>& ok,
                         int timeout_ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    RgbImage img = x.grab(w);
    while (!ok(img) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        img = x.grab(w);
    }
    return img;
}

void xdotool_click(const WindowInfo& w, ImVec2 at) {
    const std::string x = std::to_string(w.x + static_cast<int>(at.x)),
                      y = std::to_string(w.y + static_cast<int>(at.y));
    // Slow: a press and release within one frame can be lost.
    std::string args[] = {"xdotool",   "mousemove", x,       y,     "sleep",   "0.1",
                          "mousedown", "1",         "sleep", "0.1", "mouseup", "1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    waitpid(pid, nullptr, 0);
}

int count_pixels(const RgbImage& img, ImVec2 min, ImVec2 max,
                 const std::function<bool(const uint8_t*)>& test) {
    int n = 0;
    for (int y = std::max(0, int(min.y)); y < std::min(img.height, int(max.y)); ++y) {
        for (int x = std::max(0, int(min.x)); x < std::min(img.width, int(max.x)); ++x)
            n += test(img.at(x, y));
    }
    return n;
}

// The mean difference per channel between the screen inside `rect` and the picture scaled to it,
// sampled on a grid away from the edges.
double mean_difference(const RgbImage& screen, const ScreenRect& rect, const TestImage& picture) {
    double sum = 0;
    int n = 0;
    for (int gy = 1; gy < 20; ++gy) {
        for (int gx = 1; gx < 20; ++gx) {
            const float fx = gx / 20.0f, fy = gy / 20.0f;
            const int sx = int(rect.min.x + fx * rect.width()), sy = int(rect.min.y + fy * rect.height());
            if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) return 255;
            const uint8_t* s = screen.at(sx, sy);
            const uint8_t* p =
                &picture
                     .pixels[(size_t(fy * picture.height) * picture.width + size_t(fx * picture.width)) * 3];
            for (int c = 0; c < 3; ++c) sum += std::abs(int(s[c]) - int(p[c]));
            n += 3;
        }
    }
    return sum / n;
}

// What the program shows for a file, from headless frames at the window's size with the real fonts:
// the image rectangle and the rectangles of the captions, after `steps` (clicks) are applied.
struct HeadlessView {
    ScreenRect image;
    ScreenRect error_dialog;
    std::map<std::string, std::pair<ImVec2, ImVec2>> captions;
};

HeadlessView headless_view(const fs::path& file, const std::vector<std::string>& clicks = {}) {
    HeadlessGui gui(true, kWindow);
    FakeServices fake;
    const Bytes pixel(4, 0);
    (void)fake.textures.upload(pixel, 1, 1);  // texture 1 is the font atlas in headless frames
    std::unique_ptr<app::AppState> state = app::create_app_state(file.string(), fake.services());
    const auto body = [&] { app::update(*state, {}); };
    const auto settle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        do {
            gui.frame(body);
        } while (app::viewer_needs_redraw(state->viewer) && !state->viewer.pending_error &&
                 std::chrono::steady_clock::now() < deadline);
        gui.frame(body);
    };
    settle();
    for (const std::string& caption : clicks) {
        gui.click(caption, body);
        settle();
    }
    HeadlessView view;
    for (const auto& item : gui.items().items) view.captions[item.caption] = {item.min, item.max};
    const app::ViewerState& v = state->viewer;
    const platform::TextureId shown = v.enhanced_texture ? v.enhanced_texture
                                      : v.full_image     ? v.full_image->texture
                                      : v.preview        ? v.preview->texture
                                                         : 0;
    const std::vector<ScreenRect> rects = drawn_with_texture(reinterpret_cast<ImTextureID>(shown));
    if (shown && !rects.empty()) view.image = rects.front();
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
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), 20000);
    ASSERT_TRUE(w) << "no window appeared";
    const RgbImage shown = wait_for_screen(
        x, *w, [&](const RgbImage& img) { return mean_difference(img, view.image, photo) < 12.0; });
    write_png(artifact("viewer_photo.png"), shown);
    EXPECT_LT(mean_difference(shown, view.image, photo), 12.0) << program.log();
}

// 2400 × 1800 in blocks of 300 × 300 of distinct colours, with a thin grid: striped, its preview is
// 240 × 180 (every tenth row and column), and its full resolution is decoded on the worker.
TestImage block_picture() {
    TestImage t{"blocks", 2400, 1800, {}};
    t.pixels.resize(size_t(t.width) * t.height * 3);
    for (uint32_t y = 0; y < t.height; ++y) {
        for (uint32_t x = 0; x < t.width; ++x) {
            uint8_t* p = &t.pixels[(size_t(y) * t.width + x) * 3];
            const uint32_t bx = x / 300, by = y / 300;
            const bool line = x % 300 < 3 || y % 300 < 3;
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
    const std::string button = "📐 全分辨率 2400x1800";
    // The enhanced picture would be shown in place of the full resolution: the AI switch goes off first.
    const HeadlessView enhanced = headless_view(file);
    ASSERT_TRUE(enhanced.captions.count("🔛"));
    const HeadlessView preview = headless_view(file, {"🔛"});
    ASSERT_TRUE(preview.captions.count(button));
    ASSERT_FLOAT_EQ(preview.image.width(), 240.0f);
    const HeadlessView full = headless_view(file, {"🔛", button});
    ASSERT_FALSE(full.captions.count(button));
    ASSERT_GT(full.image.width(), 800.0f);

    ProgramRun program(work, {file.string()});
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), 20000);
    ASSERT_TRUE(w) << "no window appeared";
    const ImVec2 bmin = preview.captions.at(button).first, bmax = preview.captions.at(button).second;
    const auto dark_green = [](const uint8_t* p) {
        return p[0] < 30 && p[1] > 80 && p[1] < 130 && p[2] < 80;
    };
    const ImVec2 amin = enhanced.captions.at("🔛").first, amax = enhanced.captions.at("🔛").second;
    const auto ai_blue = [](const uint8_t* p) { return p[0] < 10 && p[1] > 100 && p[1] < 140 && p[2] > 180; };
    wait_for_screen(x, *w, [&](const RgbImage& img) { return count_pixels(img, amin, amax, ai_blue) > 100; });
    xdotool_click(*w, ImVec2((amin.x + amax.x) / 2, (amin.y + amax.y) / 2));
    const RgbImage before = wait_for_screen(x, *w, [&](const RgbImage& img) {
        return count_pixels(img, amin, amax, ai_blue) == 0 &&
               count_pixels(img, bmin, bmax, dark_green) > 100 &&
               mean_difference(img, preview.image, picture) < 40.0;
    });
    write_png(artifact("viewer_striped_preview.png"), before);
    ASSERT_GT(count_pixels(before, bmin, bmax, dark_green), 100) << "no full-resolution button";

    xdotool_click(*w, ImVec2((bmin.x + bmax.x) / 2, (bmin.y + bmax.y) / 2));
    const RgbImage after = wait_for_screen(
        x, *w, [&](const RgbImage& img) { return mean_difference(img, full.image, picture) < 12.0; });
    write_png(artifact("viewer_striped_full.png"), after);
    EXPECT_LT(mean_difference(after, full.image, picture), 12.0) << program.log();
    EXPECT_NE(program.log().find("[viewer] 全分辨率加载完成: 2400x1800"), std::string::npos) << program.log();
}

TEST_F(ViewerEndToEnd, BrokenFileShowsTheErrorDialog) {
    const fs::path file = work / "broken.qpx";
    write_bytes(file, {'V', 'R', 'W', 0, 0x85, 0, 0, 0});
    const HeadlessView view = headless_view(file);
    ASSERT_TRUE(view.captions.count("确定"));
    const auto [ok_min, ok_max] = view.captions.at("确定");
    const ScreenRect dialog = view.error_dialog;
    ASSERT_GT(dialog.width(), 300.0f);

    ProgramRun program(work, {file.string()});
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), 20000);
    ASSERT_TRUE(w) << "no window appeared";
    // The border, in either phase of its blinking, around the dialog.
    const auto border = [](const uint8_t* p) { return p[0] > 150 && p[1] < 80 && p[2] < 80; };
    const int perimeter = int(2 * (dialog.width() + dialog.height()));
    const RgbImage shown = wait_for_screen(x, *w, [&](const RgbImage& img) {
        return count_pixels(img, dialog.min, dialog.max, border) > perimeter;
    });
    write_png(artifact("viewer_error.png"), shown);
    EXPECT_GT(count_pixels(shown, dialog.min, dialog.max, border), perimeter);
    // Its message and OK are drawn in light grey and white inside it.
    const auto light = [](const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; };
    EXPECT_GT(count_pixels(shown, dialog.min, ImVec2(dialog.max.x, ok_min.y), light), 100);
    EXPECT_GT(count_pixels(shown, ok_min, ok_max, light), 10);
}

}  // namespace
}  // namespace qpx::test

// End to end: the real program under a virtual X server, driven with xdotool clicks and XDND drops,
// checked through its window's properties and pixels. Layout positions come from headless frames of
// the same code with the same fonts, so the test clicks where the program draws.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <cstdlib>
#include <thread>

#include "app/fakes.h"
#include "headless.h"
#include "ui/app_state.h"
#include "ui/drawn_text.h"
#include "ui/frame_update.h"
#include "ui/top_bar.h"
#include "x11_harness.h"

extern char** environ;

namespace qpx::test {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// A started program, killed if a test leaves it running.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
        std::vector<std::string> argv_s = {env_or("QPX_BINARY", "qpx")};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const std::string log = (cwd / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when it has not ended within timeout_ms (or ended by a signal).
    int wait_exit(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

void run(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << args[0];
    int status = 0;
    waitpid(pid, &status, 0);
}

// A slow click: a fast one can be lost between two frames.
void click_at(const WindowInfo& w, float x, float y) {
    run({"xdotool", "mousemove", std::to_string(w.x + static_cast<int>(x)), std::to_string(w.y + static_cast<int>(y)),
         "sleep", "0.1", "mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.3"});
}

void settle(int ms = 500) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool ink(const uint8_t* p) { return std::max({p[0], p[1], p[2]}) > 150; }

int count_in(const RgbImage& img, ImVec2 min, ImVec2 max, const std::function<bool(const uint8_t*)>& test) {
    int n = 0;
    for (int y = std::max(0, int(min.y)); y < std::min(img.height, int(max.y)); ++y) {
        for (int x = std::max(0, int(min.x)); x < std::min(img.width, int(max.x)); ++x) n += test(img.at(x, y));
    }
    return n;
}

bool green(const uint8_t* p) { return std::abs(p[0] - 76) < 30 && std::abs(p[1] - 175) < 30 && std::abs(p[2] - 80) < 30; }

// Where the program draws what, computed from headless frames at the window's size.
struct Layout {
    std::map<std::string, std::pair<ImVec2, ImVec2>> rects;
    std::map<std::string, float> text_width;  // of each caption at the base size
    float top_bar_bottom = 0, status_top = 0;
    std::map<std::string, int> emoji_ink;  // ink pixels of the glyph of each caption's leading emoji
    float emoji_advance = 0;
};

Layout compute_layout(uint8_t language) {
    HeadlessGui gui(true, ImVec2(1200, 800));
    FakeServices fake;
    auto state = app::create_app_state(std::nullopt, fake.services());
    state->language = language;
    for (int i = 0; i < 3; ++i) gui.frame([&] { app::update(*state, {}); });
    Layout layout;
    for (const auto& item : gui.items().items) layout.rects[item.caption] = {item.min, item.max};
    gui.frame([&] {
        for (const auto& [caption, rect] : layout.rects) layout.text_width[caption] = app::ui::text_size(caption).x;
        layout.top_bar_bottom = app::tab_bar_height(*state, 1200);
    });
    layout.status_top = 800 - app::status_bar_height();
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    for (const auto& [caption, rect] : layout.rects) {
        const std::string drawn = app::drawn_text(caption);
        if (drawn.size() < 3 || static_cast<uint8_t>(drawn[0]) != 0xEE) continue;  // starts with U+E000..U+EFFF
        const ImWchar cp = static_cast<ImWchar>(((drawn[0] & 0x0F) << 12) | ((drawn[1] & 0x3F) << 6) | (drawn[2] & 0x3F));
        const ImFontGlyph* g = font->FindGlyphNoFallback(cp);
        if (!g) continue;
        layout.emoji_advance = g->AdvanceX;
        int n = 0;
        for (int y = int(g->V0 * h); y < int(g->V1 * h); ++y) {
            for (int x = int(g->U0 * w); x < int(g->U1 * w); ++x) n += px[(y * w + x) * 4 + 3] > 150;
        }
        layout.emoji_ink[caption] = n;
    }
    return layout;
}

std::string artifacts() {
    const std::string dir = env_or("QPX_ARTIFACT_DIR", ".");
    std::filesystem::create_directories(dir);
    return dir;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.connected()) GTEST_SKIP() << "no X display";
        work = home.dir() / "work";
        std::filesystem::create_directories(work);
    }
    TempHome home;
    X11Session x;
    std::filesystem::path work;
};

TEST_F(EndToEnd, StartsShowsCaptionsSwitchesTabsTakesDropsAndCloses) {
    const Layout zh = compute_layout(0);
    const Layout en = compute_layout(1);
    ASSERT_TRUE(zh.rects.count("🔬 功能检测"));
    ASSERT_GT(zh.emoji_ink.at("📷  查看照片"), 20) << "the camera emoji has no glyph";

    Program program({}, work);
    ASSERT_GT(program.pid(), 0);
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), 20000);
    ASSERT_TRUE(w) << "no window appeared";
    EXPECT_EQ(w->title, "QPX无损压缩 v11.9.1");
    EXPECT_EQ(w->width, 1200);
    EXPECT_EQ(w->height, 800);
    EXPECT_EQ(w->min_width, 800);
    EXPECT_EQ(w->min_height, 600);
    settle(1500);

    const RgbImage start = x.grab(*w);
    ASSERT_EQ(start.width, 1200);
    write_png(artifacts() + "/main_window.png", start);

    // Every tab caption is drawn: its emoji (as many ink pixels as the glyph has, not a '?') and its
    // Chinese text.
    for (const char* caption : {"📷  查看照片", "🔄  转为 QPX", "📋 更新日志", "🔬 功能检测"}) {
        auto [min, max] = zh.rects.at(caption);
        const float text_w = zh.text_width.at(caption);
        const float left = (min.x + max.x - text_w) * 0.5f;
        const int emoji = count_in(start, ImVec2(left - 1, min.y), ImVec2(left + zh.emoji_advance + 1, max.y), ink);
        const int text = count_in(start, ImVec2(left + zh.emoji_advance + 4, min.y), ImVec2(max.x, max.y), ink);
        EXPECT_GE(emoji, zh.emoji_ink.at(caption) / 2) << caption;
        EXPECT_GT(text, 40) << caption;
    }
    // The capture button is green.
    EXPECT_GT(count_in(start, zh.rects.at("📷 截图").first, zh.rects.at("📷 截图").second, green), 20);
    // The status line starts empty.
    EXPECT_EQ(count_in(start, ImVec2(0, zh.status_top), ImVec2(1200, 800), ink), 0);

    // A click on the Diagnostics tab shows its page with the green run button.
    {
        auto [min, max] = zh.rects.at("🔬 功能检测");
        click_at(*w, (min.x + max.x) / 2, (min.y + max.y) / 2);
        settle();
        const RgbImage diag = x.grab(*w);
        EXPECT_GT(count_in(diag, ImVec2(0, zh.top_bar_bottom), ImVec2(1200, zh.status_top), green), 50);
        write_png(artifacts() + "/diagnostics_tab.png", diag);
    }
    // Back to the converter; a dropped PNG joins its list and the status line says so.
    {
        auto [min, max] = zh.rects.at("🔄  转为 QPX");
        click_at(*w, (min.x + max.x) / 2, (min.y + max.y) / 2);
        settle();
        write_text(work / "photo.png", "not really a png");
        EXPECT_TRUE(x.drop_files(*w, {(work / "photo.png").string()}, 600, 400));
        settle();
        const RgbImage dropped = x.grab(*w);
        EXPECT_GT(count_in(dropped, ImVec2(0, zh.status_top), ImVec2(1200, 800), ink), 30);
    }
    // The language button switches to English captions.
    {
        auto [min, max] = zh.rects.at("EN");
        click_at(*w, (min.x + max.x) / 2, (min.y + max.y) / 2);
        settle();
        const RgbImage english = x.grab(*w);
        write_png(artifacts() + "/main_window_en.png", english);
        auto [emin, emax] = en.rects.at("📷  Viewer");
        const float text_w = en.text_width.at("📷  Viewer");
        const float left = (emin.x + emax.x - text_w) * 0.5f;
        EXPECT_GE(count_in(english, ImVec2(left - 1, emin.y), ImVec2(left + en.emoji_advance + 1, emax.y), ink),
                  en.emoji_ink.at("📷  Viewer") / 2);
        int differing = 0;
        for (int y = 0; y < int(zh.top_bar_bottom); ++y) {
            for (int xx = 0; xx < 1200; ++xx) differing += std::memcmp(english.at(xx, y), start.at(xx, y), 3) != 0;
        }
        EXPECT_GT(differing, 200);
        EXPECT_TRUE(en.rects.count("中文"));
    }

    // The settings button opens the settings window (kept as a picture), Cancel closes it.
    {
        auto [min, max] = en.rects.at("Settings");
        click_at(*w, (min.x + max.x) / 2, (min.y + max.y) / 2);
        settle();
        const RgbImage with_settings = x.grab(*w);
        write_png(artifacts() + "/settings_window.png", with_settings);
        EXPECT_GT(count_in(with_settings, ImVec2(0, en.top_bar_bottom), ImVec2(1200, en.status_top), ink), 500);
    }
    // Save && Close cannot write (a file stands where the settings folder should be): the window
    // closes and an Error toast names the failure.
    {
        test::write_text(home.dir() / "config/qpx", "a file, not a folder");
        std::optional<std::pair<ImVec2, ImVec2>> save;
        {
            HeadlessGui gui(true, ImVec2(1200, 800));
            FakeServices fake;
            auto state = app::create_app_state(std::nullopt, fake.services());
            state->language = 1;
            state->settings_page.show_settings = state->settings_page.settings_dialog.window_open = true;
            for (int i = 0; i < 3; ++i) gui.frame([&] { app::update(*state, {}); });
            if (const auto* item = gui.items().find("Save && Close")) save = {{item->min, item->max}};
        }
        ASSERT_TRUE(save);
        click_at(*w, (save->first.x + save->second.x) / 2, (save->first.y + save->second.y) / 2);
        settle(200);
        const RgbImage toast = x.grab(*w);
        write_png(artifacts() + "/error_toast.png", toast);
        const auto card_red = [](const uint8_t* p) { return p[0] > 120 && p[1] < 70 && p[2] < 70; };
        EXPECT_GT(count_in(toast, ImVec2(1200 - 310, 50), ImVec2(1200, 80), card_red), 500);
    }

    x.request_close(*w);
    EXPECT_EQ(program.wait_exit(10000), 0) << read_text(work / "stderr.txt");
}

TEST_F(EndToEnd, StartsWithAFileOnTheViewerTabAndOpensDroppedQpxFiles) {
    const Layout zh = compute_layout(0);
    write_text(work / "first.qpx", "VRW");
    Program program({(work / "first.qpx").string(), (work / "ignored.png").string()}, work);
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), 20000);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "QPX无损压缩 v11.9.1");
    settle(1000);
    const RgbImage start = x.grab(*w);
    write_png(artifacts() + "/started_with_file.png", start);
    // The Viewer tab is the selected one (its background is the selection colour), and the status
    // line shows the opened path.
    const auto blueness = [&](const RgbImage& img, const char* caption) {
        auto [min, max] = zh.rects.at(caption);
        return count_in(img, ImVec2(min.x + 2, min.y + 2), ImVec2(min.x + 10, max.y - 2),
                        [](const uint8_t* p) { return p[2] > p[0] + 30; });
    };
    EXPECT_GT(blueness(start, "📷  查看照片"), 20);
    EXPECT_EQ(blueness(start, "🔄  转为 QPX"), 0);
    const int status_before = count_in(start, ImVec2(0, zh.status_top), ImVec2(1200, 800), ink);
    EXPECT_GT(status_before, 30);

    write_text(work / "second.QPX", "VRW");
    EXPECT_TRUE(x.drop_files(*w, {(work / "second.QPX").string()}, 600, 400));
    settle();
    const RgbImage after = x.grab(*w);
    int differing = 0;
    for (int y = int(zh.status_top); y < 800; ++y) {
        for (int xx = 0; xx < 1200; ++xx) differing += std::memcmp(after.at(xx, y), start.at(xx, y), 3) != 0;
    }
    EXPECT_GT(differing, 10) << "the status line did not change after the drop";

    x.request_close(*w);
    EXPECT_EQ(program.wait_exit(10000), 0) << read_text(work / "stderr.txt");
}

TEST(NoDisplay, SaysSoInOneLineAndFails) {
    TempHome home;
    const std::filesystem::path work = home.dir();
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    int status = 0;
    {
        Program program({}, work);
        status = program.wait_exit(10000);
    }
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(status, 1);
    const std::string err = read_text(work / "stderr.txt");
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace qpx::test

// End to end on the To QPX page: files dropped on the real window, Start clicked, the batch followed
// by its pixels until the summary window shows, the outputs read back. Where the program draws what
// comes from headless frames of the same code with the same fonts and the same window size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "app/fakes.h"
#include "headless.h"
#include "qpx/codec.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "x11_harness.h"

extern char** environ;

namespace qpx::test {
namespace {

// The window at its default size; the page is scrolled to its end to reach the run area.
constexpr int kWidth = 1200;
constexpr int kHeight = 800;

// The program started in `cwd` with its error output in cwd/stderr.txt; killed if still running.
class Qpx {
public:
    explicit Qpx(const std::filesystem::path& cwd) {
        const char* binary = std::getenv("QPX_BINARY");
        std::string program = binary ? binary : "qpx";
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const std::string err = (cwd / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Qpx() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status once it ended, or -1 after timeout_ms.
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

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Turns the mouse wheel down over the page until its scroll area has surely reached its end.
void scroll_down(const WindowInfo& w) {
    xdotool({"mousemove", std::to_string(w.x + kWidth / 2), std::to_string(w.y + kHeight / 2), "click",
             "--repeat", "40", "--delay", "20", "5"});
}

// A slow click at a point of the window: a fast one can fall between two frames.
void click(const WindowInfo& w, ImVec2 p) {
    xdotool({"mousemove", std::to_string(w.x + static_cast<int>(p.x)),
             std::to_string(w.y + static_cast<int>(p.y)), "sleep", "0.1", "mousedown", "1", "sleep", "0.1",
             "mouseup", "1"});
}

// Polls `ready` every 100 ms until it holds or the deadline passes.
bool wait_until(int timeout_ms, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

struct Rect {
    ImVec2 min, max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// Pixels inside the rectangle for which `test` holds.
int count_if(const RgbImage& img, const Rect& r, const std::function<bool(const uint8_t*)>& test) {
    int n = 0;
    for (int y = std::max(0, int(r.min.y)); y < std::min(img.height, int(r.max.y)); ++y) {
        for (int x = std::max(0, int(r.min.x)); x < std::min(img.width, int(r.max.x)); ++x)
            n += test(img.at(x, y));
    }
    return n;
}

// Pixels within 24 of the colour in every channel, inside the rectangle.
int count_colour(const RgbImage& img, const Rect& r, uint8_t cr, uint8_t cg, uint8_t cb) {
    return count_if(img, r, [&](const uint8_t* p) {
        return std::abs(p[0] - cr) < 24 && std::abs(p[1] - cg) < 24 && std::abs(p[2] - cb) < 24;
    });
}

// Scrolls the converter page's scroll area to its end (as many wheel turns down do).
void scroll_page_to_end() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(window->Name).find("convert_scroll") != std::string_view::npos) {
            ImGui::SetScrollY(window, window->ScrollMax.y);
        }
    }
}

// The rectangles of every captioned item after a few headless frames of the program in this state,
// the page scrolled to its end when asked.
std::map<std::string, Rect> layout_of(const std::function<void(app::AppState&)>& prepare,
                                      bool scrolled = false) {
    HeadlessGui gui(true, ImVec2(kWidth, kHeight));
    FakeServices fake;
    auto state = app::create_app_state(std::nullopt, fake.services());
    prepare(*state);
    for (int i = 0; i < 3; ++i) gui.frame([&] { app::update(*state, {}); });
    if (scrolled) {
        scroll_page_to_end();
        for (int i = 0; i < 2; ++i) gui.frame([&] { app::update(*state, {}); });
    }
    std::map<std::string, Rect> rects;
    for (const auto& item : gui.items().items) rects[item.caption] = {item.min, item.max};
    return rects;
}

std::string artifacts() {
    const char* dir = std::getenv("QPX_ARTIFACT_DIR");
    const std::string out = dir ? dir : ".";
    std::filesystem::create_directories(out);
    return out;
}

RgbImage noise(int w, int h) {
    RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : img.pixels) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<uint8_t>(s >> 56);
    }
    return img;
}

RgbImage gradient(int w, int h) {
    RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = 128;
        }
    }
    return img;
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ConverterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.connected()) GTEST_SKIP() << "no X display";
        work = home.dir() / "work";
        std::filesystem::create_directories(work / "photos");
    }
    TempHome home;
    X11Session x;
    std::filesystem::path work;
};

TEST_F(ConverterEndToEnd, DroppedFilesAreConvertedNextToTheirSources) {
    // A large noisy picture keeps the batch busy long enough to be seen running.
    const std::filesystem::path big = work / "photos" / "大图 big photo.png";
    // A name wider than the list: it shows shortened in the middle.
    const std::string long_stem = "a rather long file name " + std::string(150, 'x') + " that ends here";
    const std::filesystem::path small = work / "photos" / (long_stem + ".png");
    const RgbImage big_pixels = noise(2000, 2000);
    ASSERT_TRUE(write_png(big.string(), big_pixels));
    ASSERT_TRUE(write_png(small.string(), gradient(64, 64)));
    const std::vector<std::filesystem::path> inputs = {big, small};

    const auto page = layout_of([](app::AppState&) {});
    const auto listed = layout_of([&](app::AppState& s) { s.converter.input_files = inputs; }, true);
    const auto running = layout_of(
        [&](app::AppState& s) {
            s.converter.input_files = inputs;
            s.converter.converting = true;
        },
        true);
    const auto summary = layout_of([&](app::AppState& s) {
        s.converter.input_files = inputs;
        s.converter.show_batch_summary = true;
        // Converted rows, as the batch leaves them: their table and mean line move the buttons.
        s.converter.batch_rows.resize(inputs.size());
        for (app::BatchRow& row : s.converter.batch_rows) {
            row.result.ok = true;
            row.result.ratio = 1.0;
        }
    });
    const std::string start_caption = "🔄 开始转换（2个文件）";
    ASSERT_TRUE(page.count("📂 浏览文件"));
    ASSERT_TRUE(listed.count(start_caption));
    ASSERT_TRUE(running.count("⏹ 取消转换"));
    const Rect open_folder = summary.at("📂 打开输出文件夹");

    Qpx program(work);
    ASSERT_GT(program.pid(), 0);
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), 20000);
    ASSERT_TRUE(w) << "no window appeared";
    ASSERT_EQ(w->width, kWidth);
    ASSERT_EQ(w->height, kHeight);
    // The page is drawn: its Browse button shows its blue.
    ASSERT_TRUE(wait_until(
        20000, [&] { return count_colour(x.grab(*w), page.at("📂 浏览文件"), 50, 110, 200) > 500; }));

    std::vector<std::string> dropped;
    for (const auto& p : inputs) dropped.push_back(p.string());
    ASSERT_TRUE(x.drop_files(*w, dropped, 600, 200));
    // The list shows its two rows (the long name elided), and at the page's end the Start button is
    // green.
    const auto listed_top = layout_of([&](app::AppState& s) { s.converter.input_files = inputs; });
    const Rect remove_second = listed_top.at("✕");
    RgbImage list_shot;
    const bool list_shown = wait_until(10000, [&] {
        list_shot = x.grab(*w);
        return count_if(list_shot, remove_second,
                        [](const uint8_t* p) { return p[0] > 100 && p[0] > 2 * p[1]; }) > 5;
    });
    write_png(artifacts() + "/converter_listed.png", list_shot);
    ASSERT_TRUE(list_shown) << "the list's rows did not show";
    const Rect start = listed.at(start_caption);
    RgbImage scrolled;
    const bool start_shown = wait_until(30000, [&] {
        scroll_down(*w);
        scrolled = x.grab(*w);
        return count_colour(scrolled, start, 50, 140, 70) > 2000;
    });
    write_png(artifacts() + "/converter_scrolled.png", scrolled);
    ASSERT_TRUE(start_shown) << "the green Start button did not show at the page's end";

    click(*w, start.centre());
    // Running: the run area turns into the progress and the red Cancel button (the page grew: scrolled
    // to its end again).
    RgbImage during;
    const bool seen_running = wait_until(20000, [&] {
        scroll_down(*w);
        during = x.grab(*w);
        return count_colour(during, running.at("⏹ 取消转换"), 180, 60, 60) > 1500;
    });
    write_png(artifacts() + "/converter_during.png", during);
    ASSERT_TRUE(seen_running) << "the batch was not seen running";

    // Done: the summary window opens and both outputs lie beside their sources.
    RgbImage after;
    const bool summary_shown = wait_until(120000, [&] {
        after = x.grab(*w);
        return count_colour(after, open_folder, 50, 110, 200) > 2000;
    });
    write_png(artifacts() + "/converter_after.png", after);
    ASSERT_TRUE(summary_shown) << "the summary window did not open";
    for (const std::string& name : {std::string("大图 big photo.qpx"), long_stem + ".qpx"}) {
        EXPECT_TRUE(std::filesystem::exists(work / "photos" / name)) << name;
    }
    Result<DecodedImage> back = decode_image(file_bytes(work / "photos" / "大图 big photo.qpx"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 2000u);
    EXPECT_EQ(back->height, 2000u);
    EXPECT_TRUE(back->pixels == big_pixels.pixels);

    // The summary closes; the top bar's log button counts the two records and opens the log window.
    click(*w, summary.at("关闭").centre());
    const auto with_log = layout_of([](app::AppState& s) { s.show_log = true; });
    ASSERT_TRUE(with_log.count("📊 日志 2条"));
    click(*w, with_log.at("📊 日志 2条").centre());
    RgbImage log_shot;
    const bool log_shown = wait_until(20000, [&] {
        log_shot = x.grab(*w);
        return count_colour(log_shot, with_log.at("清空日志"), 200, 60, 50) > 1000;
    });
    write_png(artifacts() + "/converter_log.png", log_shot);
    EXPECT_TRUE(log_shown) << "the log window did not open";

    x.request_close(*w);
    EXPECT_EQ(program.wait_exit(20000), 0) << read_text(work / "stderr.txt");
}

TEST_F(ConverterEndToEnd, CardsAndStrategyRespondToClicksInEnglish) {
    const auto zh = layout_of([](app::AppState&) {});
    const auto en = layout_of([](app::AppState& s) { s.language = 1; }, true);
    const auto dct = layout_of(
        [](app::AppState& s) {
            s.language = 1;
            s.converter.convert_mode = EncodePreset::lossy_dct(80);
        },
        true);
    const auto chosen = layout_of(
        [](app::AppState& s) {
            s.language = 1;
            s.converter.convert_mode = EncodePreset::lossy_dct(80);
            s.converter.custom_strategy = true;
            s.converter.presets = {{"photos", 5, 0, true}, {"screens", 0, 6, false}};
        },
        true);
    test::write_text(home.dir() / "home" / "qpx_strategies.json",
                     R"([{"name":"photos","delta_lv":5,"raw_lv":0,"use_rans":true},)"
                     R"({"name":"screens","delta_lv":0,"raw_lv":6,"use_rans":false}])");

    Qpx program(work);
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), 20000);
    ASSERT_TRUE(w) << "no window appeared";
    // English, then the page's end: the Auto button is blue.
    ASSERT_TRUE(
        wait_until(20000, [&] { return count_colour(x.grab(*w), zh.at("📂 浏览文件"), 50, 110, 200) > 500; }));
    click(*w, zh.at("EN").centre());
    ASSERT_TRUE(wait_until(20000, [&] {
        scroll_down(*w);
        return count_colour(x.grab(*w), en.at("🔄 Auto"), 60, 120, 200) > 1000;
    }));
    // The DCT card turns blue and adds the quality row (the page's end moves the cards up).
    click(*w, en.at("card LossyDCT").centre());
    ASSERT_TRUE(wait_until(20000, [&] {
        scroll_down(*w);
        return count_colour(x.grab(*w), dct.at("card LossyDCT"), 30, 35, 55) > 2000;
    }));
    // Custom turns blue and shows the chips of the presets file. Clicking Custom again changes
    // nothing, so a click lost on a busy machine is simply repeated.
    RgbImage shot;
    const bool changed = wait_until(30000, [&] {
        click(*w, dct.at("⚙️ Custom").centre());
        return wait_until(3000, [&] {
            scroll_down(*w);
            shot = x.grab(*w);
            return count_colour(shot, chosen.at("⚙️ Custom"), 60, 120, 200) > 1000 &&
                   count_colour(shot, chosen.at("📦 screens D0 R6"), 50, 50, 60) > 300;
        });
    });
    write_png(artifacts() + "/converter_custom_en.png", shot);
    ASSERT_TRUE(changed);
    EXPECT_GT(count_colour(shot, chosen.at("card LossyDCT"), 30, 35, 55), 2000);
    x.request_close(*w);
    EXPECT_EQ(program.wait_exit(20000), 0) << read_text(work / "stderr.txt");
}

}  // namespace
}  // namespace qpx::test

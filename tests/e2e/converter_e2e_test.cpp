// End to end on the To QPX page: files dropped on the real window, Start clicked, the batch followed
// by its pixels until the summary window shows, the outputs read back. Where the program draws what
// comes from headless frames of the same code with the same fonts and the same window size.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "app/fakes.h"
#include "app/settle_log.h"
#include "common/file_io.h"
#include "headless.h"
#include "qpx/codec.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "x11_harness.h"

namespace qpx::test {
namespace {

// The window at its default size; the page is scrolled to its end to reach the run area.
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kTimeoutMs = 20000;

using Rect = std::pair<ImVec2, ImVec2>;

// Turns the mouse wheel down over the page until its scroll area has surely reached its end.
void scroll_down(const WindowInfo& w) {
    xdotool({"mousemove", std::to_string(w.x + kWidth / 2), std::to_string(w.y + kHeight / 2), "click",
             "--repeat", "40", "--delay", "20", "5"});
}

// Turns the wheel down and grabs the window until a grab passes `test` (the page's end moves as the
// page grows) or timeout_ms has passed: that grab, or the last one.
PictureWait scrolled_until(X11Session& x, const WindowInfo& w,
                           const std::function<bool(const RgbImage&)>& test, int timeout_ms) {
    PictureWait result;
    result.met = wait_until(
        [&] {
            scroll_down(w);
            result.image = x.grab(w);
            return test(result.image);
        },
        timeout_ms);
    return result;
}

// Pixels within 24 of the colour in every channel, inside the rectangle.
int count_colour(const RgbImage& img, const Rect& r, uint8_t cr, uint8_t cg, uint8_t cb) {
    return count_pixels(img, rect_of(r), [&](const uint8_t* p) {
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

// The rectangles of every captioned item (and hover text) after a few headless frames of the program
// in this state, the page scrolled to its end when asked, the pointer resting at `pointer` in the last.
std::map<std::string, Rect> layout_of(const std::function<void(app::AppState&)>& prepare,
                                      bool scrolled = false, std::optional<ImVec2> pointer = std::nullopt) {
    HeadlessGui gui(true, ImVec2(kWidth, kHeight));
    FakeServices fake;
    auto state = app::create_app_state(std::nullopt, fake.services());
    prepare(*state);
    // The compression log is read on a worker: frames until its reads have come, then the layout's.
    const auto frame = [&] { gui.frame([&] { app::update(*state, {}); }); };
    EXPECT_TRUE(settle_log({&state->log_counter, &state->log_view}, frame));
    for (int i = 0; i < 3; ++i) frame();
    if (scrolled) {
        scroll_page_to_end();
        for (int i = 0; i < 2; ++i) gui.frame([&] { app::update(*state, {}); });
    }
    if (pointer) gui.hover_at(*pointer, [&] { app::update(*state, {}); });
    std::map<std::string, Rect> rects;
    for (const auto& item : gui.items().items) rects[item.caption] = {item.min, item.max};
    return rects;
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
    // A text file named as a picture: it fails, and its summary row says why when hovered.
    const std::filesystem::path notes = work / "photos" / "notes.png";
    const RgbImage big_pixels = noise(2000, 2000);
    ASSERT_TRUE(write_png(big.string(), big_pixels));
    ASSERT_TRUE(write_png(small.string(), gradient(64, 64)));
    const std::string notes_text = "not a picture\n";
    test::write_text(notes, notes_text);
    const Result<app::RgbImage> notes_decoded = app::default_batch_codec().decode(
        ByteSpan(reinterpret_cast<const uint8_t*>(notes_text.data()), notes_text.size()), {});
    ASSERT_FALSE(notes_decoded);
    const std::string notes_error = "Decode error: " + notes_decoded.error();
    const std::vector<std::filesystem::path> inputs = {big, small, notes};

    const auto page = layout_of([](app::AppState&) {});
    const auto listed = layout_of([&](app::AppState& s) { s.converter.input_files.add(inputs); }, true);
    const auto running = layout_of(
        [&](app::AppState& s) {
            s.converter.input_files.add(inputs);
            s.converter.converting = true;
        },
        true);
    // The rows as the batch leaves them (their table and mean line move the buttons): two converted,
    // the last one failed.
    const auto finished = [&](app::AppState& s) {
        s.converter.input_files.add(inputs);
        s.converter.show_batch_summary = true;
        for (size_t i = 0; i < inputs.size(); ++i) {
            app::BatchRow row;
            app::BatchFileResult& r = row.result;
            r.input_path = inputs[i];
            r.file_name = app::path_text(inputs[i].filename());
            r.ok = i + 1 < inputs.size();
            r.ratio = r.ok ? 1.0 : 0.0;
            if (!r.ok) r.error_text = notes_error;
            s.converter.batch_rows.push_back(std::move(row));
        }
    };
    const auto summary = layout_of(finished);
    // The failed row hovered right of its name, where it draws nothing.
    const Rect failed_mark = summary.at("❌");
    const ImVec2 failed_row(failed_mark.second.x + 240, (failed_mark.first.y + failed_mark.second.y) / 2);
    const std::string notes_hover = app::path_text(notes) + "\n" + notes_error;
    const auto hovered = layout_of(finished, false, failed_row);
    ASSERT_TRUE(hovered.count(notes_hover));
    const Rect notes_tooltip = hovered.at(notes_hover);
    const std::string start_caption = "🔄 开始转换（3个文件）";
    ASSERT_TRUE(page.count("📂 浏览文件"));
    ASSERT_TRUE(listed.count(start_caption));
    ASSERT_TRUE(running.count("⏹ 取消转换"));
    const Rect open_folder = summary.at("📂 打开输出文件夹");

    ProgramRun program(work);
    ASSERT_GT(program.pid(), 0);
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    ASSERT_EQ(w->width, kWidth);
    ASSERT_EQ(w->height, kHeight);
    // The page is drawn: its Browse button shows its blue.
    ASSERT_TRUE(x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_colour(img, page.at("📂 浏览文件"), 50, 110, 200) > 500; },
        kTimeoutMs));

    std::vector<std::string> dropped;
    for (const auto& p : inputs) dropped.push_back(p.string());
    ASSERT_TRUE(x.drop_files(*w, dropped, 600, 200));
    // The list shows its three rows (the long name elided), and at the page's end the Start button is
    // green.
    const auto listed_top = layout_of([&](app::AppState& s) { s.converter.input_files.add(inputs); });
    const Rect remove_last = listed_top.at("✕");
    const PictureWait listed_shot = x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(remove_last),
                                [](const uint8_t* p) { return p[0] > 100 && p[0] > 2 * p[1]; }) > 5;
        },
        kTimeoutMs);
    save_screenshot("converter_listed.png", listed_shot.image);
    ASSERT_TRUE(listed_shot) << "the list's rows did not show";
    const Rect start = listed.at(start_caption);
    const PictureWait scrolled = scrolled_until(
        x, *w, [&](const RgbImage& img) { return count_colour(img, start, 50, 140, 70) > 2000; }, 30000);
    save_screenshot("converter_scrolled.png", scrolled.image);
    ASSERT_TRUE(scrolled) << "the green Start button did not show at the page's end";

    ASSERT_TRUE(click_seen(x, *w, rect_of(start), kTimeoutMs)) << "the Start button";
    // Running: the run area turns into the progress and the red Cancel button; the page grew, and Start
    // has brought its end, Cancel with it, into view without a turn of the wheel.
    // The pointer leaves Start's place, so that Cancel is not drawn hovered there.
    xdotool({"mousemove", std::to_string(w->x + kWidth / 2), std::to_string(w->y + 60)});
    const PictureWait during = x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return count_colour(img, running.at("⏹ 取消转换"), 180, 60, 60) > 1500;
        },
        kTimeoutMs);
    save_screenshot("converter_during.png", during.image);
    ASSERT_TRUE(during) << "the batch was not seen running with Cancel in view";

    // Done: the summary window opens and both outputs lie beside their sources.
    const PictureWait after = x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_colour(img, open_folder, 50, 110, 200) > 2000; }, 120000);
    save_screenshot("converter_after.png", after.image);
    ASSERT_TRUE(after) << "the summary window did not open";
    for (const std::string& name : {std::string("大图 big photo.qpx"), long_stem + ".qpx"}) {
        EXPECT_TRUE(std::filesystem::exists(work / "photos" / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(work / "photos" / "notes.qpx"));
    // The failed row, hovered, shows the file's path and its error in a tooltip.
    const int text_before = count_pixels(after.image, rect_of(notes_tooltip), ink);
    xdotool({"mousemove", std::to_string(w->x + int(failed_row.x)), std::to_string(w->y + int(failed_row.y))});
    const PictureWait hover_shot = x.wait_for_picture(
        *w,
        [&](const RgbImage& img) { return count_pixels(img, rect_of(notes_tooltip), ink) > text_before + 200; },
        kTimeoutMs);
    save_screenshot("converter_summary_failed_hover.png", hover_shot.image);
    EXPECT_TRUE(hover_shot) << "the failed row's hover text did not show";
    Result<DecodedImage> back = decode_image(file_bytes(work / "photos" / "大图 big photo.qpx"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 2000u);
    EXPECT_EQ(back->height, 2000u);
    EXPECT_TRUE(back->pixels == big_pixels.pixels);

    // The summary closes; the top bar's log button counts the two records and opens the log window.
    ASSERT_TRUE(click_seen(x, *w, rect_of(summary.at("关闭")), kTimeoutMs)) << "the summary's Close";
    const auto with_log = layout_of([](app::AppState& s) { s.show_log = true; });
    ASSERT_TRUE(with_log.count("📊 日志 2条"));
    // The log button is frameless: it shows no hover.
    ASSERT_TRUE(click_paced(x, *w, rect_of(with_log.at("📊 日志 2条")), kTimeoutMs)) << "the log button";
    const PictureWait log_shot = x.wait_for_picture(
        *w,
        [&](const RgbImage& img) { return count_colour(img, with_log.at("清空日志"), 200, 60, 50) > 1000; },
        kTimeoutMs);
    save_screenshot("converter_log.png", log_shot.image);
    EXPECT_TRUE(log_shot) << "the log window did not open";

    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kTimeoutMs)) << program.log();
}

// Browse's dialog is another program (here a stand-in zenity that never answers): while it is up the
// window draws its page dimmed, answers the window manager's ping and draws on a pointer's move; the
// window's close then ends the program and the dialog with it.
TEST_F(ConverterEndToEnd, TheWindowLivesBesideItsDialogAndItsCloseEndsBoth) {
    const std::filesystem::path bin = home.dir() / "bin", dialog_pid = home.dir() / "dialog.pid";
    std::filesystem::create_directories(bin);
    test::write_text(bin / "zenity", "#!/bin/sh\necho $$ > '" + dialog_pid.string() + "'\nexec sleep 600\n");
    ASSERT_EQ(chmod((bin / "zenity").c_str(), 0755), 0);
    const Rect browse = layout_of([](app::AppState&) {}).at("📂 浏览文件");

    ProgramRun program(work, {}, bin);
    ASSERT_GT(program.pid(), 0);
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    ASSERT_TRUE(x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_colour(img, browse, 50, 110, 200) > 500; }, kTimeoutMs));
    ASSERT_TRUE(click_seen(x, *w, rect_of(browse), kTimeoutMs)) << "the Browse button";
    ASSERT_TRUE(wait_until([&] { return !read_text(dialog_pid).empty(); }, kTimeoutMs)) << "no dialog";
    const pid_t dialog = std::stoi(read_text(dialog_pid));

    // The page under the cover: the button's blue at about half its brightness.
    const PictureWait dimmed = x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_colour(img, browse, 26, 58, 106) > 500; }, kTimeoutMs);
    save_screenshot("converter_dialog_up.png", dimmed.image);
    EXPECT_TRUE(dimmed) << "the page was not dimmed";
    EXPECT_TRUE(x.answers_ping(*w, kTimeoutMs)) << "no answer to the ping while the dialog is up";
    const std::optional<unsigned long> frames = x.frame_count(*w);
    ASSERT_TRUE(frames);
    xdotool({"mousemove", std::to_string(w->x + kWidth / 2), std::to_string(w->y + kHeight - 100)});
    EXPECT_TRUE(x.wait_for_frame(*w, *frames, kTimeoutMs)) << "no frame for the pointer's move";

    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kTimeoutMs)) << program.log();
    EXPECT_EQ(kill(dialog, 0), -1) << "the dialog still runs";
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

    ProgramRun program(work);
    ASSERT_GT(program.pid(), 0);
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    // English, then the page's end: the Auto button is blue.
    ASSERT_TRUE(x.wait_for_picture(
        *w, [&](const RgbImage& img) { return count_colour(img, zh.at("📂 浏览文件"), 50, 110, 200) > 500; },
        kTimeoutMs));
    ASSERT_TRUE(click_seen(x, *w, rect_of(zh.at("EN")), kTimeoutMs)) << "the language button";
    ASSERT_TRUE(scrolled_until(
        x, *w, [&](const RgbImage& img) { return count_colour(img, en.at("🔄 Auto"), 60, 120, 200) > 1000; },
        kTimeoutMs));
    // The DCT card turns blue and adds the quality row (the page's end moves the cards up). A card
    // shows no hover: its click is paced by the window's frames.
    ASSERT_TRUE(click_paced(x, *w, rect_of(en.at("card LossyDCT")), kTimeoutMs)) << "the DCT card";
    ASSERT_TRUE(scrolled_until(
        x, *w,
        [&](const RgbImage& img) { return count_colour(img, dct.at("card LossyDCT"), 30, 35, 55) > 2000; },
        kTimeoutMs));
    // Custom turns blue and shows the chips of the presets file.
    ASSERT_TRUE(click_seen(x, *w, rect_of(dct.at("⚙️ Custom")), kTimeoutMs)) << "the Custom button";
    const PictureWait shot = scrolled_until(
        x, *w,
        [&](const RgbImage& img) {
            return count_colour(img, chosen.at("⚙️ Custom"), 60, 120, 200) > 1000 &&
                   count_colour(img, chosen.at("📦 screens D0 R6"), 50, 50, 60) > 300;
        },
        30000);
    save_screenshot("converter_custom_en.png", shot.image);
    ASSERT_TRUE(shot) << "Custom and the presets' chips did not show";
    EXPECT_GT(count_colour(shot.image, chosen.at("card LossyDCT"), 30, 35, 55), 2000);
    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kTimeoutMs)) << program.log();
}

}  // namespace
}  // namespace qpx::test

// End to end: the real program under a virtual X server, driven with xdotool clicks and XDND drops,
// checked through its window's properties and pixels. Layout positions come from headless frames of
// the same code with the same fonts, so the test clicks where the program draws. Every wait is for a
// condition (a frame shown, a picture), with a deadline generous enough for a loaded machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "app/fakes.h"
#include "common/utf8.h"
#include "headless.h"
#include "logic/settings_files.h"
#include "ui/app_state.h"
#include "ui/drawn_text.h"
#include "ui/frame_update.h"
#include "ui/top_bar.h"
#include "x11_harness.h"

namespace qpx::test {
namespace {

// Generous: a frame on an idle machine comes within milliseconds; on a loaded one within seconds.
constexpr int kDeadlineMs = 60000;

using Rect = std::pair<ImVec2, ImVec2>;

// Clicks the middle of r once the program has shown it hovered and pressed.
testing::AssertionResult click_on(X11Session& x, const WindowInfo& w, const Rect& r) {
    return click_seen(x, w, rect_of(r), kDeadlineMs);
}

bool green(const uint8_t* p) { return std::abs(p[0] - 76) < 30 && std::abs(p[1] - 175) < 30 && std::abs(p[2] - 80) < 30; }
bool card_red(const uint8_t* p) { return p[0] > 120 && p[1] < 70 && p[2] < 70; }

int differing(const RgbImage& a, const RgbImage& b, float y0, float y1) {
    int n = 0;
    for (int y = std::max(0, int(y0)); y < std::min({a.height, b.height, int(y1)}); ++y) {
        for (int x = 0; x < std::min(a.width, b.width); ++x) n += std::memcmp(a.at(x, y), b.at(x, y), 3) != 0;
    }
    return n;
}

// An alpha mask of one glyph as the atlas holds it, placed where a text drawn at `origin` puts it.
struct GlyphMask {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<float> alpha;
};

GlyphMask glyph_mask(ImFont* font, ImWchar cp, ImVec2 origin) {
    GlyphMask m;
    const ImFontGlyph* g = font->FindGlyph(cp);
    unsigned char* px = nullptr;
    int tw = 0, th = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
    m.x = static_cast<int>(std::floor(origin.x + g->X0));
    m.y = static_cast<int>(std::floor(origin.y + g->Y0));
    m.width = std::max(1, static_cast<int>(std::ceil(g->X1 - g->X0)));
    m.height = std::max(1, static_cast<int>(std::ceil(g->Y1 - g->Y0)));
    m.alpha.resize(size_t(m.width) * size_t(m.height));
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            const float u = g->U0 + (g->U1 - g->U0) * (x + 0.5f) / static_cast<float>(m.width);
            const float v = g->V0 + (g->V1 - g->V0) * (y + 0.5f) / static_cast<float>(m.height);
            const int tx = std::clamp(static_cast<int>(u * tw), 0, tw - 1), ty = std::clamp(static_cast<int>(v * th), 0, th - 1);
            m.alpha[size_t(y) * size_t(m.width) + size_t(x)] = px[(size_t(ty) * size_t(tw) + size_t(tx)) * 4 + 3] / 255.0f;
        }
    }
    return m;
}

// How far a grab differs from a white glyph over a dark background (0 the same, 1 the opposite), at
// the best of the offsets -1..1 (text lands on fractional positions).
float mask_difference(const RgbImage& img, const GlyphMask& m) {
    const auto shown = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) return 0.0f;
        return std::max({img.at(x, y)[0], img.at(x, y)[1], img.at(x, y)[2]}) / 255.0f;
    };
    float best = 1.0f;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            // The background is the darkest pixel of the box; text is drawn in full white over it.
            float background = 1.0f;
            for (int y = 0; y < m.height; ++y) {
                for (int x = 0; x < m.width; ++x) background = std::min(background, shown(m.x + x + dx, m.y + y + dy));
            }
            float sum = 0;
            for (int y = 0; y < m.height; ++y) {
                for (int x = 0; x < m.width; ++x) {
                    const float coverage = (shown(m.x + x + dx, m.y + y + dy) - background) / (1.0f - background);
                    sum += std::fabs(coverage - m.alpha[size_t(y) * size_t(m.width) + size_t(x)]);
                }
            }
            best = std::min(best, sum / static_cast<float>(m.width * m.height));
        }
    }
    return best;
}

// Where the program draws what, computed from headless frames of the same state at the window's size.
struct Layout {
    std::map<std::string, Rect> rects;
    std::map<std::string, float> text_width;  // of each caption at the base size
    float top_bar_bottom = 0, status_top = 0;
    std::map<std::string, int> emoji_ink;  // ink pixels of the glyph of each caption's leading emoji
    float emoji_advance = 0;
};

Layout compute_layout(uint8_t language, const std::function<void(app::AppState&)>& prepare = {}) {
    HeadlessGui gui(true, ImVec2(1200, 800));
    FakeServices fake;
    auto state = app::create_app_state(std::nullopt, fake.services());
    state->language = language;
    if (prepare) prepare(*state);
    for (int i = 0; i < 3; ++i) gui.frame([&] { app::update(*state, {}); });
    Layout layout;
    for (const auto& item : gui.items().items) layout.rects[item.caption] = {item.min, item.max};
    gui.frame([&] {
        for (const auto& [caption, rect] : layout.rects) layout.text_width[caption] = app::ui::text_size(caption).x;
        layout.top_bar_bottom = app::tab_bar_height(*state, 1200);
    });
    layout.status_top = 800 - app::status_bar_height();
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    for (const auto& [caption, rect] : layout.rects) {
        const std::string drawn = app::drawn_text(caption);
        if (drawn.size() < 3 || static_cast<uint8_t>(drawn[0]) != 0xEE) continue;  // starts with U+E000..U+EFFF
        const ImWchar cp = static_cast<ImWchar>(((drawn[0] & 0x0F) << 12) | ((drawn[1] & 0x3F) << 6) | (drawn[2] & 0x3F));
        if (!font->FindGlyphNoFallback(cp)) continue;
        const GlyphMask m = glyph_mask(font, cp, ImVec2(0, 0));
        layout.emoji_advance = font->FindGlyphNoFallback(cp)->AdvanceX;
        layout.emoji_ink[caption] = static_cast<int>(std::count_if(m.alpha.begin(), m.alpha.end(), [](float a) { return a > 0.6f; }));
    }
    return layout;
}

// Waits for a picture that passes `test`; keeps it (or, at the deadline, the last grab) as NAME.png.
std::optional<RgbImage> picture(X11Session& x, const WindowInfo& w, const std::function<bool(const RgbImage&)>& test,
                                const std::string& name) {
    PictureWait found = x.wait_for_picture(w, test, kDeadlineMs);
    save_screenshot(name + ".png", found.image);
    if (!found) return std::nullopt;
    return std::move(found.image);
}

// Checks a window and waits for its first frame; the time between the two goes to the log.
std::optional<WindowInfo> wait_for_shown_window(X11Session& x, const ProgramRun& program) {
    std::optional<WindowInfo> w = x.wait_for_window(program.pid(), kDeadlineMs);
    if (!w) return w;
    const auto appeared = std::chrono::steady_clock::now();
    if (!x.wait_for_frame(*w, 0, kDeadlineMs)) return std::nullopt;
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - appeared).count();
    std::printf("[e2e] first frame %.1f ms after the window appeared\n", ms);
    return w;
}

// The program runs without the right to override file permissions, so a read-only folder stops it
// even when the tests run as root.
std::vector<std::string> without_permission_override() {
    if (geteuid() != 0) return {};
    return {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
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

TEST_F(EndToEnd, StartsShowsCaptionsSwitchesTabsTakesDropsAndReportsAFailedSave) {
    const Layout zh = compute_layout(0);
    const Layout en = compute_layout(1);
    const Layout diagnostics = compute_layout(0, [](app::AppState& s) { s.tab = app::Tab::Diagnostics; });
    ASSERT_TRUE(zh.rects.count("🔬 功能检测"));
    ASSERT_TRUE(zh.rects.count("拖拽图片到此处"));
    ASSERT_TRUE(diagnostics.rects.count("▶ 运行全部检测"));
    ASSERT_GT(zh.emoji_ink.at("📷  查看照片"), 20) << "the camera emoji has no glyph";

    ProgramRun program(work, {}, {}, without_permission_override());
    ASSERT_GT(program.pid(), 0);
    std::optional<WindowInfo> w = wait_for_shown_window(x, program);
    ASSERT_TRUE(w) << "no window, or no frame drawn: " << program.log();
    EXPECT_EQ(w->title, "QPX无损压缩 v11.9.1");
    EXPECT_EQ(w->width, 1200);
    EXPECT_EQ(w->height, 800);
    EXPECT_EQ(w->min_width, 800);
    EXPECT_EQ(w->min_height, 600);

    // Every tab caption is drawn: its emoji (as many ink pixels as the glyph has, not a '?') and its
    // Chinese text.
    const auto captions_drawn = [&](const RgbImage& img) {
        for (const char* caption : {"📷  查看照片", "🔄  转为 QPX", "📋 更新日志", "🔬 功能检测"}) {
            auto [min, max] = zh.rects.at(caption);
            const float left = (min.x + max.x - zh.text_width.at(caption)) * 0.5f;
            const int emoji = count_pixels(
                img, rect_of(ImVec2(left - 1, min.y), ImVec2(left + zh.emoji_advance + 1, max.y)), ink);
            const int text = count_pixels(
                img, rect_of(ImVec2(left + zh.emoji_advance + 4, min.y), ImVec2(max.x, max.y)), ink);
            if (emoji < zh.emoji_ink.at(caption) / 2 || text <= 40) return false;
        }
        return true;
    };
    std::optional<RgbImage> start = picture(x, *w, captions_drawn, "main_window");
    ASSERT_TRUE(start) << "the tab captions were never drawn";
    // The capture button is green; the status line is empty.
    EXPECT_GT(count_pixels(*start, rect_of(zh.rects.at("📷 截图")), green), 20);
    EXPECT_EQ(count_pixels(*start, rect_of(ImVec2(0, zh.status_top), ImVec2(1200, 800)), ink), 0);

    const ImVec2 page_min(0, zh.top_bar_bottom), page_max(1200, zh.status_top);
    // A click on the Diagnostics tab shows its page with the green run button.
    const Rect run_button = diagnostics.rects.at("▶ 运行全部检测");
    ASSERT_TRUE(click_on(x, *w, zh.rects.at("🔬 功能检测")));
    ASSERT_TRUE(picture(
        x, *w, [&](const RgbImage& img) { return count_pixels(img, rect_of(run_button), green) > 50; },
        "diagnostics_tab"))
        << "the Diagnostics page did not show";

    // Back to the converter (its drop zone's caption drawn again); a dropped PNG joins its list and the
    // status line says so.
    const Rect drop_caption = zh.rects.at("拖拽图片到此处");
    ASSERT_TRUE(click_on(x, *w, zh.rects.at("🔄  转为 QPX")));
    ASSERT_TRUE(x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(run_button), green) == 0 &&
                   count_pixels(img, rect_of(drop_caption), ink) > 30;
        },
        kDeadlineMs))
        << "the converter page did not come back";
    write_text(work / "photo.png", "not really a png");
    EXPECT_TRUE(x.drop_files(*w, {(work / "photo.png").string()}, 600, 400));
    EXPECT_TRUE(x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(ImVec2(0, zh.status_top), ImVec2(1200, 800)), ink) > 30;
        },
        kDeadlineMs))
        << "the status line did not report the drop";

    // The language button switches to English captions: the first tab's caption (neither hovered nor
    // selected, so only its text can change) is redrawn, its emoji still whole.
    ASSERT_TRUE(click_on(x, *w, zh.rects.at("EN")));
    {
        auto [zmin, zmax] = zh.rects.at("📷  查看照片");
        auto [emin, emax] = en.rects.at("📷  Viewer");
        const float left = (emin.x + emax.x - en.text_width.at("📷  Viewer")) * 0.5f;
        ASSERT_TRUE(picture(
            x, *w,
            [&](const RgbImage& img) {
                return count_pixels(img, rect_of(zmin, zmax),
                                    [&](const uint8_t* p) {
                                        const size_t at = static_cast<size_t>(p - img.pixels.data());
                                        return std::memcmp(p, &start->pixels[at], 3) != 0;
                                    }) > 40 &&
                       count_pixels(
                           img,
                           rect_of(ImVec2(left - 1, emin.y), ImVec2(left + en.emoji_advance + 1, emax.y)),
                           ink) >= en.emoji_ink.at("📷  Viewer") / 2;
            },
            "main_window_en"))
            << "the captions did not change";
    }

    // The settings button opens the settings window.
    ASSERT_TRUE(click_on(x, *w, en.rects.at("Settings")));
    ASSERT_TRUE(picture(
        x, *w, [&](const RgbImage& img) { return count_pixels(img, rect_of(page_min, page_max), ink) > 500; },
        "settings_window"))
        << "the settings window did not open";

    // Save && Close cannot write into a read-only settings folder: the window closes, an Error toast
    // names the file and the reason, the status line holds the whole path; the toast lasts its 120
    // frames (its age counts frames) and then the window goes quiet.
    const std::filesystem::path folder = home.settings_file().parent_path();
    std::filesystem::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    std::optional<Rect> save;
    {
        const Layout with_window = compute_layout(1, [](app::AppState& s) {
            s.settings_page.show_settings = s.settings_page.settings_dialog.window_open = true;
        });
        if (with_window.rects.count("Save && Close")) save = with_window.rects.at("Save && Close");
    }
    ASSERT_TRUE(save);
    const RgbImage before_save = x.grab(*w);
    const unsigned long frames_before = x.frame_count(*w).value_or(0);
    ASSERT_TRUE(click_on(x, *w, *save));
    // The toast shows in the frame of the click; the status line (drawn before the window) and the
    // closed window one frame later.
    std::optional<RgbImage> failed = picture(
        x, *w,
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(ImVec2(1200 - 400, 50), ImVec2(1200, 80)), card_red) > 500 &&
                   differing(img, before_save, zh.status_top, 800) > 100;
        },
        "save_failed");
    ASSERT_TRUE(failed) << "no Error toast and status line after the failed save";
    // The card stays inside the window, its text readable: no red in the last 10 points of the width.
    EXPECT_EQ(count_pixels(*failed, rect_of(ImVec2(1192, 50), ImVec2(1200, 80)), card_red), 0);
    const unsigned long frames_toast = x.frame_count(*w).value_or(0);
    ASSERT_TRUE(x.wait_for_picture(
        *w,
        [&](const RgbImage& img) {
            return count_pixels(img, rect_of(ImVec2(1200 - 400, 50), ImVec2(1200, 80)), card_red) == 0;
        },
        kDeadlineMs))
        << "the toast never went";
    const unsigned long frames_after = x.frame_count(*w).value_or(0);
    EXPECT_GE(frames_after - frames_before, 120u) << "the toast did not keep the frames coming";
    EXPECT_LE(frames_after - frames_toast, 200u);
    // Then quiet: idle polls go on (the hotkey, the log) and no frame is drawn between 30 of them. Polls
    // run only while no frame is due, so one made after this point means the last frames are drawn.
    const auto polls = [&] { return x.idle_poll_count(*w).value_or(0); };
    const unsigned long polls_then = polls();
    ASSERT_TRUE(wait_until([&] { return polls() > polls_then; }, kDeadlineMs)) << "the window never went idle";
    const unsigned long quiet_frames = x.frame_count(*w).value_or(0), quiet_polls = polls();
    ASSERT_TRUE(wait_until([&] { return polls() >= quiet_polls + 30; }, kDeadlineMs));
    EXPECT_EQ(x.frame_count(*w).value_or(0), quiet_frames) << "frames drawn while nothing changes";

    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kDeadlineMs)) << program.log();
    chmod(folder.c_str(), 0755);
}

TEST_F(EndToEnd, LongOutputFolderAndTheEnglishPagesFitTheSettingsWindow) {
    app::AppSettings settings = app::default_settings();
    settings.output_dir = "/home/someone/pictures/holiday-2024/converted-images/final/";
    settings.output_dir += std::string(70 - settings.output_dir.size(), 'x');
    settings.screenshot_shortcut = "F9";  // not listed: the General page shows the custom row
    bool pending = false;
    ASSERT_TRUE(app::save_settings(home.settings_file(), settings, pending).ok());
    const auto open_settings = [](app::AppState& s) {
        s.settings_page.show_settings = s.settings_page.settings_dialog.window_open = true;
    };
    const Layout zh = compute_layout(0);
    const Layout en = compute_layout(1);
    const Layout general = compute_layout(1, open_settings);
    const Layout output = compute_layout(1, [&](app::AppState& s) {
        open_settings(s);
        s.settings_page.settings_dialog.category = app::SettingsCategory::Output;
    });
    ASSERT_TRUE(general.rects.count("Output"));
    ASSERT_TRUE(output.rects.count("Browse"));
    ASSERT_TRUE(general.rects.count("e.g.: Ctrl+Shift+Q"));

    ProgramRun program(work);
    std::optional<WindowInfo> w = wait_for_shown_window(x, program);
    ASSERT_TRUE(w) << program.log();
    const RgbImage chinese = x.grab(*w);
    ASSERT_TRUE(click_on(x, *w, zh.rects.at("EN")));
    ASSERT_TRUE(x.wait_for_picture(*w, [&](const RgbImage& img) {
        return differing(img, chinese, 0, zh.top_bar_bottom) > 200;
    }, kDeadlineMs));
    ASSERT_TRUE(click_on(x, *w, en.rects.at("Settings")));
    const auto drawn_at = [&](const Rect& r) {
        return [&, r](const RgbImage& img) {
            return count_pixels(img, rect_of(r), [](const uint8_t* p) {
                       return std::max({p[0], p[1], p[2]}) > 100;
                   }) > 20;
        };
    };
    ASSERT_TRUE(picture(x, *w, drawn_at(general.rects.at("e.g.: Ctrl+Shift+Q")), "settings_general_custom_row"))
        << "the General page with the custom row did not show";

    ASSERT_TRUE(click_on(x, *w, general.rects.at("Output")));
    ASSERT_TRUE(picture(x, *w, drawn_at(output.rects.at("Browse")), "settings_output_long_folder"))
        << "the Output page did not show its Browse button";
    // The button lies inside the 520-point window (which starts at the toolkit's default place, 60).
    EXPECT_LE(output.rects.at("Browse").second.x, 60 + 520);

    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kDeadlineMs)) << program.log();
}

TEST_F(EndToEnd, StartsWithAFileOnTheViewerTabDrawsItsNameAndOpensDroppedQpxFiles) {
    // A name with Traditional Chinese, a rare ideograph, kana and an emoji: the status line draws each
    // glyph (added to the atlas at run time), not the replacement glyph.
    const std::filesystem::path file = work / "相册_體驗龘かな😀.qpx";
    write_text(file, "VRW");
    const std::string status = "Opened: " + file.string();
    const Layout zh = compute_layout(0);
    struct Expected {
        std::string ch;
        GlyphMask glyph, replacement;
    };
    std::vector<Expected> expected;
    {
        HeadlessGui gui(true, ImVec2(1200, 800));
        FakeServices fake;
        auto state = app::create_app_state(file.string(), fake.services());
        for (int i = 0; i < 3; ++i) gui.frame([&] { app::update(*state, {}); });
        const app::ui::ProbedItem* label = gui.items().find(status);
        ASSERT_TRUE(label) << "the status line is elided";
        gui.frame([&] {
            ImFont* font = ImGui::GetFont();
            for (const char* ch : {"體", "龘", "か", "😀"}) {
                const size_t at = status.find(ch);
                const float x0 = label->min.x + app::ui::text_size(status.substr(0, at)).x;
                const std::string drawn = app::drawn_text(ch);
                size_t i = 0;
                char32_t cp = 0;
                app::next_code_point(drawn, i, cp);
                ASSERT_TRUE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp))) << ch << " has no glyph";
                expected.push_back({ch, glyph_mask(font, static_cast<ImWchar>(cp), ImVec2(x0, label->min.y)),
                                    glyph_mask(font, 0xFFFD, ImVec2(x0, label->min.y))});
            }
        });
    }

    ProgramRun program(work, {file.string(), (work / "ignored.png").string()});
    std::optional<WindowInfo> w = wait_for_shown_window(x, program);
    ASSERT_TRUE(w) << program.log();
    EXPECT_EQ(w->title, "QPX无损压缩 v11.9.1");
    const auto glyphs_drawn = [&](const RgbImage& img) {
        return std::all_of(expected.begin(), expected.end(), [&](const Expected& e) {
            return mask_difference(img, e.glyph) < 0.12f;
        });
    };
    std::optional<RgbImage> start = picture(x, *w, glyphs_drawn, "started_with_file");
    std::optional<RgbImage> last = start ? start : std::optional<RgbImage>(x.grab(*w));
    for (const Expected& e : expected) {
        EXPECT_LT(mask_difference(*last, e.glyph), mask_difference(*last, e.replacement)) << e.ch;
    }
    ASSERT_TRUE(start) << "the name's glyphs were never drawn";
    // The Viewer tab is the selected one (its background is the selection colour).
    const auto blueness = [&](const RgbImage& img, const char* caption) {
        auto [min, max] = zh.rects.at(caption);
        return count_pixels(img, rect_of(ImVec2(min.x + 2, min.y + 2), ImVec2(min.x + 10, max.y - 2)),
                            [](const uint8_t* p) { return p[2] > p[0] + 30; });
    };
    EXPECT_GT(blueness(*start, "📷  查看照片"), 20);
    EXPECT_EQ(blueness(*start, "🔄  转为 QPX"), 0);

    write_text(work / "second.QPX", "VRW");
    EXPECT_TRUE(x.drop_files(*w, {(work / "second.QPX").string()}, 600, 400));
    EXPECT_TRUE(x.wait_for_picture(*w, [&](const RgbImage& img) {
        return differing(img, *start, zh.status_top, 800) > 10;
    }, kDeadlineMs)) << "the status line did not change after the drop";

    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kDeadlineMs)) << program.log();
}

// A window manager that stopped leaves the root's _NET_SUPPORTING_WM_CHECK naming a window that is gone
// (or one without the property); the program starts anyway and clears it. A live one's is kept.
TEST_F(EndToEnd, StartsDespiteAStaleWindowManagerCheck) {
    const std::string prop = "_NET_SUPPORTING_WM_CHECK";
    struct Case {
        const char* name;
        bool destroyed;   // the named window no longer exists
        bool self_named;  // the named window carries the property naming itself (a live manager)
    };
    for (const Case& c : {Case{"gone", true, false}, Case{"no property", false, false}, Case{"live", false, true}}) {
        SCOPED_TRACE(c.name);
        const unsigned long check = x.create_window();
        if (c.self_named) x.set_window_property(check, prop, check);
        x.set_root_window_property(prop, check);
        if (c.destroyed) x.destroy_window(check);
        ProgramRun program(work);
        std::optional<WindowInfo> w = wait_for_shown_window(x, program);
        ASSERT_TRUE(w) << "no window: " << program.log();
        x.request_close(*w);
        EXPECT_TRUE(program.exited_cleanly(kDeadlineMs)) << program.log();
        EXPECT_EQ(x.root_window_property(prop).has_value(), c.self_named);
        x.delete_root_window_property(prop);
        if (!c.destroyed) x.destroy_window(check);
    }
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
        ProgramRun program(work);
        status = program.exit_status(kDeadlineMs);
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

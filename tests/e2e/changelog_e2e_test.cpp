// End to end: the Changelog tab of the real program under a virtual X server, at the top and the
// bottom of its scroll area in both languages, kept as screenshots, and its wheel after captures
// started by the hotkey. Every step waits for what it needs to see on the screen; where things are
// comes from headless frames with the same fonts.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "app/fakes.h"
#include "headless.h"
#include "logic/changelog.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "ui/top_bar.h"
#include "x11_harness.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

using Rect = std::pair<ImVec2, ImVec2>;

constexpr int kWidth = 1200, kHeight = 800;
constexpr int kTimeoutMs = 20000;

// Where the program draws what on the Changelog tab: every caption's rectangle, the page's area.
struct PageLayout {
    std::map<std::string, Rect> rects;
    float page_top = 0, page_bottom = 0;  // between the top bar and the status line
    Rect scroll_area;
    float content_right = 0;  // right edge of the scroll area's content (left of its scroll bar)
};

// at_bottom: with the scroll area scrolled to its end.
PageLayout page_layout(uint8_t language, bool at_bottom) {
    HeadlessGui gui(true, ImVec2(kWidth, kHeight));
    FakeServices fake;
    auto state = app::create_app_state(std::nullopt, fake.services());
    state->language = language;
    state->tab = app::Tab::Changelog;
    const auto frame = [&] { gui.frame([&] { app::update(*state, {}); }); };
    frame();
    frame();
    PageLayout layout;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(w->Name).find("/changelog_scroll_") == std::string_view::npos) continue;
        if (at_bottom) ImGui::SetScrollY(w, w->ScrollMax.y);
        layout.scroll_area = {w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)};
        layout.content_right = w->ContentRegionRect.Max.x;
    }
    frame();
    frame();
    for (const auto& item : gui.items().items) layout.rects[item.caption] = {item.min, item.max};
    gui.frame([&] {
        layout.page_top = app::tab_bar_height(*state, kWidth);
        layout.page_bottom = kHeight - app::status_bar_height();
    });
    return layout;
}

bool same_rows(const RgbImage& a, const RgbImage& b, int top, int bottom) {
    if (a.width != b.width || a.height != b.height) return false;
    const size_t row = size_t(a.width) * 3;
    return std::memcmp(a.pixels.data() + size_t(top) * row, b.pixels.data() + size_t(top) * row,
                       size_t(bottom - top) * row) == 0;
}

class ChangelogEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.connected()) GTEST_SKIP() << "no X display";
        work = home.dir() / "work";
        std::filesystem::create_directories(work);
    }

    // Grabs the window until `ready` holds for a grab that equals the one before it (the program has
    // settled on it); fails the test after the timeout. Returns the last grab.
    RgbImage settled(const std::function<bool(const RgbImage&)>& ready, const char* what) {
        RgbImage last;
        const PictureWait seen = x.wait_for_picture(
            *w,
            [&](const RgbImage& now) {
                const bool still = now.pixels == last.pixels;
                last = now;
                return still && ready(now);
            },
            kTimeoutMs);
        EXPECT_TRUE(seen) << "timed out waiting for " << what;
        return seen.image;
    }

    // Clicks the middle of r once the program has shown it hovered and pressed.
    void click(Rect r) { EXPECT_TRUE(click_seen(x, *w, rect_of(r), kTimeoutMs)); }

    // Turns the wheel over the scroll area far past its end in one direction.
    void scroll(const PageLayout& l, bool down) {
        const Rect a = l.scroll_area;
        EXPECT_TRUE(xdotool({"mousemove", std::to_string(w->x + int((a.first.x + a.second.x) / 2)),
                             std::to_string(w->y + int((a.first.y + a.second.y) / 2))}));
        EXPECT_TRUE(xdotool({"click", "--repeat", "200", "--delay", "2", down ? "5" : "4"}));
    }

    TempHome home;
    X11Session x;
    std::filesystem::path work;
    std::optional<WindowInfo> w;
};

// Whether the scroll bar's grab reaches the top (or the bottom) of the scroll area's track.
bool grab_at(const RgbImage& img, const Rect& area, bool at_bottom) {
    const uint8_t* p =
        img.at(int(area.second.x) - 7, at_bottom ? int(area.second.y) - 8 : int(area.first.y) + 8);
    return p[0] > 50 && p[0] < 120;
}

// The cards' frame stroke: the style's border colour over the window's background.
bool border(const uint8_t* p) {
    return std::abs(p[0] - 63) < 8 && std::abs(p[1] - 63) < 8 && std::abs(p[2] - 72) < 8;
}

// Rows of r in the pixel column x that show the frame stroke.
int border_rows(const RgbImage& img, float x, const Rect& r) {
    return count_pixels(img, rect_of(ImVec2(x, r.first.y), ImVec2(x + 1, r.second.y)), border);
}

// A button's face (the style's blue) along the inside of its left edge.
bool button_face(const RgbImage& img, const Rect& r) {
    return count_pixels(img,
                        rect_of(ImVec2(r.first.x + 2, r.first.y + 2), ImVec2(r.first.x + 6, r.second.y - 2)),
                        [](const uint8_t* p) { return p[2] > p[0] + 30; }) > 20;
}

TEST_F(ChangelogEndToEnd, ShowsTheCardsAtTheTopAndBottomInBothLanguages) {
    const PageLayout zh_top = page_layout(0, false), zh_bottom = page_layout(0, true);
    const PageLayout en_top = page_layout(1, false), en_bottom = page_layout(1, true);
    const std::span<const app::ChangelogCard> cards = app::changelog_cards();
    const std::string first_heading(cards.front().heading), last_heading(cards.back().heading);
    const std::string last_line(cards.back().items.back().text);
    const std::string closing_line = "教训：下次大改之前，先定好格式规范，再动手写代码。";
    ASSERT_TRUE(zh_top.rects.count("📋 更新日志") && en_top.rects.count("📋 Changelog"));
    ASSERT_EQ(zh_top.page_top, en_top.page_top);
    // The first card at the top, the last one only when scrolled to the end, and the English
    // Settings button starts where the Chinese top bar has none.
    const Rect area = zh_top.scroll_area;
    ASSERT_LT(zh_top.rects.at(first_heading).second.y, area.second.y);
    ASSERT_GT(zh_top.rects.at(last_line).first.y, area.second.y);
    ASSERT_LE(zh_bottom.rects.at(last_line).second.y, area.second.y);
    ASSERT_LT(zh_bottom.rects.at(first_heading).second.y, area.first.y);
    ASSERT_GT(zh_bottom.rects.at(closing_line).first.y, area.first.y);
    ASSERT_GT(zh_top.rects.at("设置").first.x, en_top.rects.at("Settings").first.x + 8);

    ProgramRun program(work);
    ASSERT_GT(program.pid(), 0);
    w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    ASSERT_EQ(w->width, kWidth);
    ASSERT_EQ(w->height, kHeight);
    const auto inked = [](const RgbImage& img, const PageLayout& l, const std::string& caption) {
        return count_pixels(img, rect_of(l.rects.at(caption)), ink) > 20;
    };
    // The page shows the first card (its frame's left edge beside its heading) or the last one.
    const Rect first = zh_top.rects.at(first_heading), last = zh_bottom.rects.at(last_heading);
    const auto at_top = [&](const RgbImage& img) {
        return grab_at(img, area, false) && !grab_at(img, area, true) && inked(img, zh_top, first_heading) &&
               border_rows(img, area.first.x, first) == int(first.second.y) - int(first.first.y);
    };
    const auto at_bottom = [&](const RgbImage& img) {
        return grab_at(img, area, true) && !grab_at(img, area, false) &&
               inked(img, zh_bottom, last_heading) &&
               border_rows(img, area.first.x, last) == int(last.second.y) - int(last.first.y);
    };
    settled([&](const RgbImage& img) { return inked(img, zh_top, "📋 更新日志"); }, "the tab bar");

    const int top = int(zh_top.page_top), bottom = int(zh_top.page_bottom);

    click(zh_top.rects.at("📋 更新日志"));
    const RgbImage zh_top_img = settled(at_top, "the top of the page");
    save_screenshot("changelog_zh_top.png", zh_top_img);
    EXPECT_GT(count_pixels(zh_top_img, rect_of(zh_top.rects.at("QPX 更新日志 - v11.9.1")), ink), 100);
    // A card with a separator spans the page's width.
    EXPECT_EQ(border_rows(zh_top_img, zh_top.content_right - 1, first),
              int(first.second.y) - int(first.first.y));

    scroll(zh_top, true);
    const RgbImage zh_bottom_img = settled(at_bottom, "the end of the page");
    save_screenshot("changelog_zh_bottom.png", zh_bottom_img);
    EXPECT_GT(count_pixels(zh_bottom_img, rect_of(zh_bottom.rects.at(last_line)), ink), 50);
    // Card 24's closing line is grey-blue and its card spans the page; the last card is only as wide
    // as its widest line.
    const Rect closing = zh_bottom.rects.at(closing_line);
    EXPECT_GT(count_pixels(zh_bottom_img, rect_of(closing),
                           [](const uint8_t* p) {
                               return std::abs(p[0] - 180) < 40 && std::abs(p[1] - 180) < 40 && p[2] > 150 &&
                                      p[2] >= p[0];
                           }),
              50);
    EXPECT_GT(border_rows(zh_bottom_img, zh_bottom.content_right - 1, closing), 0);
    float widest = 0;
    for (const app::ChangelogItem& item : cards.back().items) {
        widest = std::max(widest, zh_bottom.rects.at(std::string(item.text)).second.x);
    }
    const int heading_rows = int(last.second.y) - int(last.first.y);
    EXPECT_EQ(border_rows(zh_bottom_img, std::ceil(widest) + 6 - 1, last), heading_rows);
    EXPECT_EQ(border_rows(zh_bottom_img, zh_bottom.content_right - 1, last), 0);

    // English: the top bar changes, the page stays the same pixel for pixel.
    click(zh_bottom.rects.at("EN"));
    const RgbImage en_bottom_img = settled(
        [&](const RgbImage& img) {
            return button_face(img, en_bottom.rects.at("Settings")) && at_bottom(img);
        },
        "the English top bar");
    save_screenshot("changelog_en_bottom.png", en_bottom_img);
    EXPECT_TRUE(same_rows(en_bottom_img, zh_bottom_img, top, bottom));

    scroll(en_bottom, false);
    const RgbImage en_top_img = settled(at_top, "the top of the page in English");
    save_screenshot("changelog_en_top.png", en_top_img);
    EXPECT_TRUE(button_face(en_top_img, en_top.rects.at("Settings")));
    EXPECT_TRUE(same_rows(en_top_img, zh_top_img, top, bottom));

    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kTimeoutMs)) << program.log();
}

// A capture started by the hotkey while the pointer rests on the page (without a window manager the
// keys go to the window under the pointer, so the window sees Ctrl and Shift pressed and the
// overlay's grab takes their releases) and ended by Enter, Copy or Esc leaves no key held: the wheel
// over the page scrolls it to its end and back.
TEST_F(ChangelogEndToEnd, TheWheelScrollsAfterAHotkeyCapture) {
    TestDisplay screen;
    ASSERT_TRUE(screen.connected());
    const PageLayout top = page_layout(0, false), bottom = page_layout(0, true);
    const Rect area = top.scroll_area;
    const auto at_top = [&](const RgbImage& img) {
        return grab_at(img, area, false) && !grab_at(img, area, true);
    };
    const auto at_bottom = [&](const RgbImage& img) {
        return grab_at(img, area, true) && !grab_at(img, area, false);
    };
    ProgramRun program(work);
    ASSERT_GT(program.pid(), 0);
    w = x.wait_for_window(program.pid(), kTimeoutMs);
    ASSERT_TRUE(w) << "no window appeared";
    settled(
        [&](const RgbImage& img) { return count_pixels(img, rect_of(top.rects.at("📋 更新日志")), ink) > 20; },
        "the tab bar");
    click(top.rects.at("📋 更新日志"));
    settled(at_top, "the top of the page");

    const std::string page_x = std::to_string(w->x + int((area.first.x + area.second.x) / 2));
    const std::string page_y = std::to_string(w->y + int((area.first.y + area.second.y) / 2));
    const platform::Rect copy = platform::toolbar_buttons(screen.width(), screen.height())[1].box;
    const int x0 = std::max(w->x + w->width, 0) + 60;
    ASSERT_LE(x0 + 300, screen.width()) << "the screen is too narrow";
    const std::pair<const char*, std::vector<std::string>> endings[] = {
        {"Enter", {"key", "Return"}},
        {"Copy",
         {"mousemove", std::to_string(x0), "300", "mousedown", "1", "mousemove", std::to_string(x0 + 300),
          "500", "mouseup", "1", "mousemove", std::to_string(copy.x + copy.width / 2),
          std::to_string(copy.y + copy.height / 2), "click", "1"}},
        {"Esc", {"key", "Escape"}},
    };
    for (const auto& [name, ending] : endings) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(xdotool({"mousemove", page_x, page_y}));
        ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+s"}));
        const bool up = wait_until(
            [&] { return screen.overlay_window() && screen.input_grabbed_elsewhere(); }, kTimeoutMs);
        ASSERT_TRUE(xdotool({"keyup", "ctrl+shift+s"}));
        ASSERT_TRUE(up) << "no overlay; stderr: " << program.log();
        ASSERT_TRUE(xdotool(ending));
        ASSERT_TRUE(wait_until([&] { return !screen.overlay_window() && !screen.input_grabbed_elsewhere(); },
                               kTimeoutMs));
        scroll(top, true);
        const RgbImage scrolled = settled(at_bottom, "the end of the page after the capture");
        if (!at_bottom(scrolled))
            save_screenshot(std::string("changelog_wheel_after_") + name + ".png", scrolled);
        scroll(bottom, false);
        settled(at_top, "the top of the page again");
    }
    x.request_close(*w);
    EXPECT_TRUE(program.exited_cleanly(kTimeoutMs)) << program.log();
}

}  // namespace
}  // namespace qpx::test

// The Changelog tab in headless frames: the cards' labels in page order, their frames' margins and
// spacing, wrapping inside a narrow window, and glyphs for every character drawn.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app/fakes.h"
#include "common/utf8.h"
#include "headless.h"
#include "logic/changelog.h"
#include "ui/app_state.h"
#include "ui/drawn_text.h"
#include "ui/fonts.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

constexpr std::string_view kPageHeading = "QPX 更新日志 - v11.9.1";

// The captions the page draws, in order: each card's heading, then its coloured, plain and empty lines.
std::vector<std::string> expected_captions() {
    std::vector<std::string> out;
    for (const ChangelogCard& card : changelog_cards()) {
        out.emplace_back(card.heading);
        for (const ChangelogItem& item : card.items) {
            if (item.kind == ChangelogItemKind::Colored || item.kind == ChangelogItemKind::Plain ||
                item.kind == ChangelogItemKind::Empty) {
                out.emplace_back(item.text);
            }
        }
    }
    return out;
}

// The page's scroll area of the last frame.
ImGuiWindow* scroll_area() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(w->Name).find("/changelog_scroll_") != std::string_view::npos) return w;
    }
    return nullptr;
}

class ChangelogPage : public ::testing::Test {
protected:
    explicit ChangelogPage(bool real_fonts = false, ImVec2 display = ImVec2(1200, 800))
        : gui(real_fonts, display) {}
    void SetUp() override {
        state = create_app_state(std::nullopt, fake.services());
        state->tab = Tab::Changelog;
    }
    void frames(int n = 2) {
        for (int i = 0; i < n; ++i) gui.frame([&] { update(*state, {}); });
    }
    // The page's labels of the last frame, from the first card's heading on.
    std::vector<ui::ProbedItem> page_items() const {
        const std::vector<ui::ProbedItem>& items = gui.items().items;
        auto it = std::find_if(items.begin(), items.end(),
                               [](const ui::ProbedItem& i) { return i.caption == kPageHeading; });
        if (it == items.end()) return {};
        const size_t n = expected_captions().size();
        ++it;
        return std::vector<ui::ProbedItem>(it, it + static_cast<long>(std::min<size_t>(n, items.end() - it)));
    }
    test::TempHome home;
    test::FakeServices fake;
    test::HeadlessGui gui;
    std::unique_ptr<AppState> state;
};

TEST_F(ChangelogPage, DrawsEveryCardNewestFirstTheSameInBothLanguages) {
    frames();
    const std::vector<ui::ProbedItem> zh = page_items();
    const std::vector<std::string> expected = expected_captions();
    ASSERT_EQ(zh.size(), expected.size());
    for (size_t i = 0; i < zh.size(); ++i) {
        EXPECT_EQ(zh[i].caption, expected[i]) << i;
        if (i > 0) {
            EXPECT_GT(zh[i].min.y, zh[i - 1].min.y) << zh[i].caption;
        }
    }
    EXPECT_EQ(zh.front().caption, "v11.9.1 (2026-05-08)");
    EXPECT_EQ(zh.back().caption, "• 基础查看器：缩放、上一张/下一张");

    state->language = 1;
    frames();
    const std::vector<ui::ProbedItem> en = page_items();
    ASSERT_EQ(en.size(), zh.size());
    for (size_t i = 0; i < en.size(); ++i) {
        EXPECT_EQ(en[i].caption, zh[i].caption);
        EXPECT_EQ(en[i].min.x, zh[i].min.x);
        EXPECT_EQ(en[i].min.y, zh[i].min.y);
        EXPECT_EQ(en[i].max.x, zh[i].max.x);
        EXPECT_EQ(en[i].max.y, zh[i].max.y);
    }
}

TEST_F(ChangelogPage, HeadingsAreLargerAndCardsAreSpacedByTheirSpaceAfter) {
    frames();
    const std::vector<ui::ProbedItem> items = page_items();
    ASSERT_EQ(items.size(), expected_captions().size());
    ImGuiWindow* area = scroll_area();
    ASSERT_TRUE(area);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float margin = 6.0f;

    // Walk the cards: the heading is 16 points high and sits at the inner margin; the next card's
    // heading follows the last line after both margins, the item spacing around the space and the
    // card's own space.
    size_t at = 0;
    for (size_t c = 0; c < changelog_cards().size(); ++c) {
        const ChangelogCard& card = changelog_cards()[c];
        const ui::ProbedItem& heading = items[at];
        SCOPED_TRACE(card.heading);
        EXPECT_EQ(heading.max.y - heading.min.y, 16.0f);
        EXPECT_EQ(heading.min.x, area->DC.CursorStartPos.x + margin);
        if (c == 0) {
            EXPECT_EQ(heading.min.y, area->DC.CursorStartPos.y + margin);
        }
        size_t lines = 0;
        for (const ChangelogItem& item : card.items) {
            lines += item.kind != ChangelogItemKind::Separator && item.kind != ChangelogItemKind::Space;
        }
        for (size_t k = 1; k <= lines; ++k) {  // body size, one line each, at the same margin
            EXPECT_EQ(items[at + k].max.y - items[at + k].min.y, 13.0f) << items[at + k].caption;
            EXPECT_EQ(items[at + k].min.x, heading.min.x);
        }
        at += 1 + lines;
        if (at < items.size()) {
            const float gap = items[at].min.y - items[at - 1].max.y;
            EXPECT_EQ(gap, 2 * margin + 2 * spacing + card.space_after);
        }
    }
    EXPECT_EQ(changelog_cards().back().space_after, 0.0f);
}

TEST_F(ChangelogPage, SeparatorsAndSpacesSitBetweenTheirLines) {
    frames();
    const std::vector<ui::ProbedItem> items = page_items();
    ASSERT_EQ(items.size(), expected_captions().size());
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // Card 1: heading, separator (6 points), first line. Card 24: a line, the 8-point space, a
    // separator, the green title. Card 25: heading, then its first line at once.
    const auto top_of = [&](std::string_view caption) {
        for (const auto& i : items) {
            if (i.caption == caption) return i;
        }
        ADD_FAILURE() << caption;
        return ui::ProbedItem{};
    };
    const ui::ProbedItem first = top_of("v11.9.1 (2026-05-08)");
    EXPECT_EQ(top_of("• 修复 GUI 查看器条纹格式解码 OOM 闪退（自动降采样保护）").min.y - first.max.y,
              spacing + 6.0f + spacing);
    const ui::ProbedItem before_space =
        top_of("解决方案：LosslessOnly 模式大幅精简，只跑 3 个保证正确的编码器");
    EXPECT_EQ(top_of("本次修复清单").min.y - before_space.max.y, spacing + 8.0f + spacing + 6.0f + spacing);
    const ui::ProbedItem d = top_of("v10.2.1 (2026-05-02 22:30)");
    EXPECT_EQ(top_of("• 统一文件格式：所有编码器统一输出 VRW\\0 + marker 格式").min.y - d.max.y, spacing);
}

class NarrowChangelogPage : public ChangelogPage {
protected:
    NarrowChangelogPage() : ChangelogPage(true, ImVec2(420, 800)) {}
};

TEST_F(NarrowChangelogPage, LongLinesWrapInsideTheirCard) {
    frames();
    const std::vector<ui::ProbedItem> items = page_items();
    ASSERT_EQ(items.size(), expected_captions().size());
    ImGuiWindow* area = scroll_area();
    ASSERT_TRUE(area);
    const float inner_right = area->ContentRegionRect.Max.x - 6.0f;
    size_t wrapped = 0;
    for (const ui::ProbedItem& item : items) {
        EXPECT_LE(item.max.x, inner_right + 0.5f) << item.caption;
        wrapped += item.max.y - item.min.y > 13.0f + 1.0f && item.caption.rfind("v", 0) != 0;
    }
    EXPECT_GE(wrapped, 10u);  // 10 with the proportional Latin font, more with the built-in one
}

// Every character of the cards as drawn: no variation selector left, no replacement character, and a
// glyph at the body size (the headings also at their 16 points).
TEST(ChangelogTexts, DrawnCopiesHaveAGlyphForEveryCharacter) {
    test::HeadlessGui gui(true);
    const bool fonts = !gui.fonts().cjk_path.empty() && !gui.fonts().symbol_path.empty();
    const auto check = [&](std::string_view text, float size) {
        const std::string drawn = drawn_text(text);
        EXPECT_EQ(drawn.find("\xEF\xB8\x8F"), std::string::npos) << text;
        size_t i = 0;
        char32_t cp = 0;
        while (next_code_point(drawn, i, cp)) {
            EXPECT_NE(cp, kReplacementChar) << text;
            if (!fonts || cp < 0x80) continue;
            const ImFontGlyph* g = font_of_size(size)->FindGlyphNoFallback(static_cast<ImWchar>(cp));
            EXPECT_TRUE(g && g->Visible) << text << ": U+" << std::hex << uint32_t(cp);
        }
    };
    for (const ChangelogCard& card : changelog_cards()) {
        check(card.heading, 16.0f);
        for (const ChangelogItem& item : card.items) check(item.text, kBaseFontSize);
    }
    // The selector after the down arrow goes, the arrow stays.
    EXPECT_EQ(drawn_text("不一致 → ⬇\xEF\xB8\x8F下载更新"), "不一致 → ⬇下载更新");
    if (!fonts) GTEST_SKIP() << "fonts not installed: glyphs not checked";
}

}  // namespace
}  // namespace qpx::app

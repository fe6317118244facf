// The changelog's cards: their order, shapes, counts, colours and a few texts byte for byte.
#include "logic/changelog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/utf8.h"
#include "logic/version.h"

namespace qpx::app {
namespace {

using Kind = ChangelogItemKind;

// What each card must hold: its heading, shape, title, the colours of all its coloured lines in order,
// its lines (coloured, plain and empty) and separators, and the space below it.
struct CardFacts {
    std::string_view heading;
    // How the card opens: A with a separator only, B and C with a separator and a coloured title,
    // D with its first line at once. In the table B cards have one coloured line and C cards two
    // or more; the checks treat both alike.
    char shape;
    std::string_view title;  // the first coloured line; empty for shapes A and D
    // Compared as a whole with the card's coloured lines, so the empty list of shapes A and D also
    // demands that no line there is coloured.
    std::vector<LineColor> colors;
    // An item of Kind::Space counts neither here nor among the separators, so a card can hold more
    // items than these two numbers add up to.
    size_t lines;
    size_t separators;
    float space_after;
};

// In the table below a quoted 'B' is a shape, while a bare B is the blue colour.
constexpr LineColor B = kChangelogBlue, G = kChangelogGreen, O = kChangelogOrange, GB = kChangelogGreyBlue;

// Built at the first call and kept until the program ends, so the reference stays good. The rows
// must stand in page order, because the test pairs row and card by index alone.
const std::vector<CardFacts>& card_facts() {
    static const std::vector<CardFacts> facts = {
        {"v11.9.1 (2026-05-08)", 'A', "", {}, 4, 1, 8},
        {"v11.9.0 (2026-05-08)", 'A', "", {}, 5, 1, 8},
        {"v11.8.0 (2026-05-07)", 'A', "", {}, 6, 1, 8},
        {"v11.6.0 (2026-05-06)", 'A', "", {}, 8, 1, 8},
        {"v11.5.0 (2026-05-06)", 'A', "", {}, 5, 1, 8},
        {"v11.4.0 (2026-05-05)", 'A', "", {}, 11, 1, 8},
        {"v11.3.0 (2026-05-05)", 'A', "", {}, 8, 1, 8},
        {"v11.2.1 (2026-05-05)", 'B', "QPX stride 降采样 + 全分辨率安全保护", {B}, 7, 1, 12},
        {"v11.2.0 (2026-05-05)", 'B', "超大图秒开 + 渐进加载架构", {B}, 11, 1, 12},
        {"v11.1.0 (2026-05-05)", 'B', "AI超分推理 + 4x超分按钮", {B}, 6, 1, 12},
        {"v11.0.0 (2026-05-05)", 'B', "AI超分 + 自适应锐化 + 智能场景检测", {B}, 5, 1, 12},
        {"v10.9.0 (2026-05-04)", 'B', "截图重写：GDI + 选区窗口（稳定版）", {B}, 8, 1, 12},
        {"v10.8.0 (2026-05-04)", 'B', "统一图片加载架构", {B}, 6, 1, 12},
        {"v10.5.4 (2026-05-04)", 'B', "功能恢复与修复", {B}, 5, 1, 12},
        {"v10.5.0 (2026-05-04 09:00)", 'B', "截图功能彻底重建", {B}, 7, 2, 12},
        {"v10.4.9 (2026-05-04 00:41)", 'B', "截图覆盖层交互完善", {G}, 7, 2, 12},
        {"v10.4.8 (2026-05-04 00:04)", 'B', "截图黑屏问题修复（正确版）", {O}, 3, 1, 12},
        {"v10.4.6 (2026-05-03 22:40)", 'B', "幕布窗口创建修复", {G}, 5, 1, 12},
        {"v10.4.4 (2026-05-03 22:30)", 'C', "幕布重写：截图背景替代透明窗口", {G, O, GB, GB}, 12, 4, 12},
        {"v10.4.3 (2026-05-03 19:30)", 'C', "截图流程全面优化", {G, O}, 8, 2, 12},
        {"v10.4.2 (2026-05-03 18:31)", 'C', "截图比 PNG 大的问题修复", {G, G}, 8, 2, 12},
        {"v10.4.1 (2026-05-03 17:56)", 'C', "截图功能修复", {G, O}, 8, 2, 12},
        {"v10.4.0 (2026-05-03 15:30)", 'C', "DC-only 自适应块大小 + i8变长编码 (里程碑)", {G, G, O, GB}, 16, 5, 12},
        {"v10.2.2 (2026-05-02 23:50)", 'C', "【一次悲剧性的集成教训】", {O, G, GB}, 15, 2, 12},
        {"v10.2.1 (2026-05-02 22:30)", 'D', "", {}, 4, 0, 12},
        {"v10.2.0 (2026-05-02 21:30)", 'D', "", {}, 4, 0, 12},
        {"v10.1 (2026-05-02 19:00)", 'D', "", {}, 5, 0, 12},
        {"v10.0 (2026-05-02 15:00)", 'D', "", {}, 4, 0, 12},
        {"v9.x (2026-05-01)", 'D', "", {}, 3, 0, 0},
    };
    return facts;
}

size_t count(std::span<const ChangelogItem> items, std::initializer_list<Kind> kinds) {
    return static_cast<size_t>(std::count_if(items.begin(), items.end(), [&](const ChangelogItem& i) {
        return std::find(kinds.begin(), kinds.end(), i.kind) != kinds.end();
    }));
}

TEST(Changelog, CardsInPageOrderWithTheirShapesAndCounts) {
    const std::span<const ChangelogCard> cards = changelog_cards();
    const std::vector<CardFacts>& facts = card_facts();
    // The loop indexes the table without a check of its own, so this number must match the table's
    // 29 rows as well as the cards. A card added at the top needs a row there and also moves the
    // card numbers used in the later tests by one.
    ASSERT_EQ(cards.size(), 29u);
    for (size_t i = 0; i < cards.size(); ++i) {
        const ChangelogCard& card = cards[i];
        const CardFacts& f = facts[i];
        SCOPED_TRACE(f.heading);
        EXPECT_EQ(card.heading, f.heading);
        EXPECT_EQ(count(card.items, {Kind::Colored, Kind::Plain, Kind::Empty}), f.lines);
        EXPECT_EQ(count(card.items, {Kind::Separator}), f.separators);
        EXPECT_EQ(card.space_after, f.space_after);
        std::vector<LineColor> colors;
        for (const ChangelogItem& item : card.items) {
            if (item.kind == Kind::Colored) colors.push_back(item.color);
        }
        EXPECT_EQ(colors, f.colors);
        // Fatal, since the checks after it read the first and the last item.
        ASSERT_FALSE(card.items.empty());
        // Shapes A to C open with a separator under the heading, B and C then with their title; shape D
        // goes straight to its lines.
        EXPECT_EQ(card.items[0].kind == Kind::Separator, f.shape != 'D');
        if (f.shape == 'B' || f.shape == 'C') {
            EXPECT_EQ(card.items[1].kind, Kind::Colored);
            EXPECT_EQ(card.items[1].text, f.title);
        }
        // A separator never ends a card and never follows another.
        EXPECT_NE(card.items.back().kind, Kind::Separator);
        for (size_t k = 1; k < card.items.size(); ++k) {
            EXPECT_FALSE(card.items[k].kind == Kind::Separator && card.items[k - 1].kind == Kind::Separator);
        }
    }
}

TEST(Changelog, FirstCardCarriesTheProgramsVersion) {
    // Together with the table's first heading this fixes kVersion as the part before the blank,
    // v11.9.1 with its letter. Raising the version needs a new first card in the same change, and
    // the next line must follow that card's date.
    EXPECT_EQ(changelog_cards()[0].heading.substr(0, kVersion.size()), kVersion);
    EXPECT_EQ(changelog_cards()[0].heading.substr(kVersion.size()), " (2026-05-08)");
}

TEST(Changelog, TextsAreWellFormedAndUntrimmed) {
    size_t selectors = 0;
    for (const ChangelogCard& card : changelog_cards()) {
        for (const ChangelogItem& item : card.items) {
            SCOPED_TRACE(item.text);
            const bool has_text = item.kind == Kind::Colored || item.kind == Kind::Plain;
            // Holds in both directions: separators, spaces and empty lines carry no text, and a
            // coloured or plain line must have some. A blank line is therefore an Empty item, not
            // a Plain one without text.
            EXPECT_EQ(item.text.empty(), !has_text);
            if (!has_text) continue;
            EXPECT_TRUE(is_valid_utf8(item.text));
            EXPECT_NE(item.text.front(), ' ');
            // Only the ASCII blank is looked for at either end; a full-width one would pass.
            EXPECT_NE(item.text.back(), ' ');
            EXPECT_EQ(item.text.find('\0'), std::string_view::npos);
            // The one variation selector follows U+2B07 (the down arrow).
            for (size_t at = item.text.find("\xEF\xB8\x8F"); at != std::string_view::npos;
                 at = item.text.find("\xEF\xB8\x8F", at + 1)) {
                ++selectors;
                // The arrow takes three bytes in UTF-8, so it starts at at - 3. A selector at the
                // very start of a text would wrap that index round, and substr would throw and
                // fail the test.
                EXPECT_EQ(item.text.substr(at - 3, 3), "\xE2\xAC\x87");
            }
        }
    }
    // Counted over the whole page; the next test finds the single one in item 9 of card 22.
    EXPECT_EQ(selectors, 1u);
}

// The item of card `card` (1-based, page order) at index `index`.
const ChangelogItem& item_at(size_t card, size_t index) { return changelog_cards()[card - 1].items[index]; }

TEST(Changelog, TextsThatLookLikeMarkupKeepEveryCharacter) {
    struct Case {
        // The index is zero-based and counts items of every kind, separators too. Card 16 opens
        // with a separator (0) and its title (1), and with 7 lines and 2 separators its item 8 is
        // the last.
        size_t card, index;
        std::string_view text;
    };
    // The escapes belong to the source only: the path in the first row has single backslashes in
    // the text itself. Spelling the arrow as bytes shows the selector after it, which an editor
    // would hide.
    const Case cases[] = {
        {4, 6, "• 新增压缩记录 CSV 日志（C:\\Users\\Administrator\\qpx_compress_log.csv）"},
        {9, 5, "• 新增 `read_raw_dimensions()` 快速读原始尺寸"},
        {9, 6, "• 新增 `decode_full_res()` 跳过 4K 保护的全分辨率解码"},
        {10, 4, "• 新增 `download_model.py` 自动下载 Real-CUGAN ONNX 模型"},
        {22, 7, "• 顶部栏新增「🔄 检查更新」按钮（在\"关于\"旁边）"},
        {22, 9, "• 版本一致 → 显示✅已是最新版本，不一致 → \xE2\xAC\x87\xEF\xB8\x8F下载更新"},
        {25, 0, "• 统一文件格式：所有编码器统一输出 VRW\\0 + marker 格式"},
        {24, 4, "—— 格式判断靠 magic 字节后的第5个字节猜，猜错了就炸"},
        {16, 8, "❌ v10.4.8 踩坑：误删幕布（暗色遮罩），导致选区无反馈"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(item_at(c.card, c.index).text, c.text) << "card " << c.card;
    }
    // The backslash-zero is two characters, not a zero byte.
    EXPECT_NE(item_at(25, 0).text.find("VRW\\0 "), std::string_view::npos);
}

TEST(Changelog, CardTwentyFourEndsWithSpaceSeparatorAndEmptyLine) {
    // Zero-based here, so 23 is card 24 of the page.
    const std::span<const ChangelogItem> items = changelog_cards()[23].items;
    // 15 lines, 2 separators and 1 space make 18. Fatal, because the checks below read up to item
    // 17.
    ASSERT_EQ(items.size(), 18u);
    EXPECT_EQ(items[5].kind, Kind::Plain);
    EXPECT_EQ(items[6].kind, Kind::Space);
    EXPECT_EQ(items[7].kind, Kind::Separator);
    EXPECT_EQ(items[8].text, "本次修复清单");
    EXPECT_EQ(items[15].kind, Kind::Plain);
    EXPECT_EQ(items[16].kind, Kind::Empty);
    EXPECT_EQ(items[17].kind, Kind::Colored);
    EXPECT_EQ(items[17].color, kChangelogGreyBlue);
    EXPECT_EQ(items[17].text, "教训：下次大改之前，先定好格式规范，再动手写代码。");
    // The only space and the only empty line of the whole page.
    size_t spaces = 0, empties = 0;
    for (const ChangelogCard& card : changelog_cards()) {
        spaces += count(card.items, {Kind::Space});
        empties += count(card.items, {Kind::Empty});
    }
    EXPECT_EQ(spaces, 1u);
    EXPECT_EQ(empties, 1u);
}

TEST(Changelog, LastSectionOfCardTwentyThreeHasNoTitle) {
    const std::span<const ChangelogItem> items = changelog_cards()[22].items;
    // Fatal, because with fewer than two items size() - 2 would wrap round to a huge index.
    ASSERT_GE(items.size(), 2u);
    // This card's table row has five separators but only four coloured lines. The section without
    // a title is this last one, where a plain line follows the separator at once.
    EXPECT_EQ(items[items.size() - 2].kind, Kind::Separator);
    EXPECT_EQ(items.back().kind, Kind::Plain);
    EXPECT_EQ(items.back().text, "• LinearGrad2D 短码解码器修复 (0x88)，渐变图 17B/2891x");
}

}  // namespace
}  // namespace qpx::app

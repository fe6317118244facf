// Font files, the font set, and the drawn copy of texts with emoji.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ui/drawn_text.h"
#include "common/file_io.h"
#include "ui/fonts.h"
#include "common/utf8.h"
#include "app/fakes.h"
#include "headless.h"
#include "platform/system_fonts.h"

namespace qpx::app {
namespace {

std::optional<std::vector<uint8_t>> system_font(const std::vector<platform::FontFile>& files, int* face = nullptr) {
    for (const auto& f : files) {
        if (Result<std::string> bytes = read_whole_file(f.path)) {
            if (face) *face = f.face;
            return std::vector<uint8_t>(bytes->begin(), bytes->end());
        }
    }
    return std::nullopt;
}

TEST(DrawnText, MapsEmojiToPrivateUseAndDropsJoiners) {
    EXPECT_EQ(drawn_text("设置 EN"), "设置 EN");
    const std::string camera = drawn_text("📷  查看照片");
    std::string expected;
    append_utf8(expected, kEmojiBase + 7);
    EXPECT_EQ(camera, expected + "  查看照片");
    EXPECT_EQ(drawn_text("⚠\xEF\xB8\x8F a\xE2\x80\x8D" "b"), "⚠ ab");  // U+FE0F and U+200D dropped
    EXPECT_EQ(drawn_text("😀"), "\xEF\xBF\xBD");                       // not in the table
    EXPECT_EQ(drawn_text("a\xFF"), "a\xEF\xBF\xBD");
    for (size_t i = 0; i < emoji_table().size(); ++i) EXPECT_GT(emoji_table()[i], 0xFFFFu);
}

TEST(FontFiles, OnlyWellFormedFacesWithTheGlyphPass) {
    EXPECT_FALSE(validate_font_face(std::vector<uint8_t>{}, 0, U'A').ok());
    EXPECT_FALSE(validate_font_face(std::vector<uint8_t>(64, 0x41), 0, U'A').ok());
    std::vector<uint8_t> ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    ttc.resize(64, 0);
    EXPECT_FALSE(validate_font_face(ttc, 1, U'A').ok());  // face beyond the collection
    EXPECT_FALSE(validate_font_face(ttc, 0, U'A').ok());  // face 0 is garbage

    int face = 0;
    std::optional<std::vector<uint8_t>> cjk = system_font(platform::cjk_font_files(), &face);
    if (!cjk) GTEST_SKIP() << "no Chinese font installed";
    EXPECT_TRUE(validate_font_face(*cjk, face, U'中').ok());
    EXPECT_FALSE(validate_font_face(*cjk, face + 40, U'中').ok());
    EXPECT_FALSE(validate_font_face(*cjk, face, 0xE000 + 99).ok());  // no such glyph
    // Cut short: a table now runs past the end.
    std::vector<uint8_t> cut(cjk->begin(), cjk->begin() + static_cast<long>(cjk->size() / 2));
    EXPECT_FALSE(validate_font_face(cut, face, U'中').ok());
}

// Latin text from DejaVu Sans (proportional: "i" narrower than "m"), with the Chinese font merged after
// it; without a usable file, the toolkit's built-in font (one width for every letter).
TEST(FontSet, LatinTextComesFromTheVectorFontOrTheBuiltInOne) {
    if (platform::latin_font_files().empty() || !system_font(platform::latin_font_files())) {
        GTEST_SKIP() << "DejaVu Sans not installed";
    }
    test::TempHome home;
    const std::filesystem::path junk = home.dir() / "junk.ttf";
    std::ofstream(junk) << "definitely not a font";
    struct Case {
        std::vector<platform::FontFile> latin;
        bool vector_font;
    };
    const Case cases[] = {
        {platform::latin_font_files(), true},
        {{{(home.dir() / "missing.ttf").string(), 0}}, false},
        {{{junk.string(), 0}}, false},
    };
    for (const Case& c : cases) {
        ImGuiContext* ctx = ImGui::CreateContext();
        std::unique_ptr<FontSet> set =
            install_fonts(ImGui::GetIO(), c.latin, platform::cjk_font_files(), platform::symbol_font_files());
        EXPECT_EQ(set->latin_path.empty(), !c.vector_font);
        ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.size(), static_cast<int>(std::size(kFontSizes)));
        for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
            const float i = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, "iiiiiiii").x;
            const float m = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, "mmmmmmmm").x;
            EXPECT_EQ(i < m * 0.5f, c.vector_font) << font->FontSize;
            if (!set->cjk_path.empty()) {
                EXPECT_TRUE(font->FindGlyphNoFallback(U'中')) << font->FontSize;
            }
        }
        ImGui::DestroyContext(ctx);
    }
}

// A name with Traditional Chinese, a rare ideograph, kana and an emoji: after the frame that meets it
// the atlas holds every glyph at every size; code points no font has are drawn as U+FFFD; the atlas is
// built again only when something new is met.
TEST(FontSet, GlyphsThatDrawnTextsMeetJoinTheAtlasBetweenFrames) {
    test::HeadlessGui gui(true);
    if (gui.fonts().cjk_path.empty() || gui.fonts().symbol_path.empty()) GTEST_SKIP() << "fonts not installed";
    const std::string name = "相册_體驗龘かな😀\xEF\xB7\x90\xF4\x8F\xBF\xBD.png";  // + U+FDD0, U+10FFFD: no font
    const std::vector<ImWchar> added = {U'體', U'驗', U'龘'};
    for (ImWchar c : added) EXPECT_FALSE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(c));
    gui.frame([&] {
        ui::label(name);
        ui::label_sized(name, 11.0f, IM_COL32_WHITE);
    });
    EXPECT_FALSE(gui.fonts().glyphs_pending());
    ImFont* const built = ImGui::GetIO().Fonts->Fonts[0];
    gui.frame([&] {
        // The emoji and the code point above U+FFFF that no font has: private-use code points of their own.
        const std::string drawn = drawn_text(name);
        std::vector<char32_t> cps;
        size_t i = 0;
        char32_t cp = 0;
        while (next_code_point(drawn, i, cp)) cps.push_back(cp);
        const char32_t emoji = cps[8], nowhere = cps[10];
        EXPECT_GE(emoji, kRuntimeGlyphBase);
        EXPECT_GE(nowhere, kRuntimeGlyphBase);
        EXPECT_NE(emoji, nowhere);
        for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
            for (ImWchar c : added) EXPECT_TRUE(font->FindGlyphNoFallback(c)) << font->FontSize << " U+" << std::hex << c;
            EXPECT_TRUE(font->FindGlyphNoFallback(U'か'));
            const ImFontGlyph* e = font->FindGlyphNoFallback(static_cast<ImWchar>(emoji));
            EXPECT_TRUE(e && e->Visible) << "no emoji glyph at " << font->FontSize;
            EXPECT_EQ(font->FindGlyph(0xFDD0)->Codepoint, 0xFFFDu);
            EXPECT_EQ(font->FindGlyph(static_cast<ImWchar>(nowhere))->Codepoint, 0xFFFDu);
        }
        ui::label(name);
    });
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], built) << "built again with nothing new";
}

TEST(FontSet, BadFilesAreSkippedAndTheDefaultFontRemains) {
    test::TempHome home;
    const std::filesystem::path junk = home.dir() / "junk.ttc";
    std::ofstream(junk) << "definitely not a font";
    ImGuiContext* ctx = ImGui::CreateContext();
    std::unique_ptr<FontSet> set = install_fonts(
        ImGui::GetIO(), {{(home.dir() / "missing.ttf").string(), 0}, {junk.string(), 0}},
        std::vector<platform::FontFile>{{junk.string(), 0}});
    EXPECT_TRUE(set->cjk_path.empty());
    EXPECT_TRUE(set->symbol_path.empty());
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.size(), static_cast<int>(std::size(kFontSizes)));
    ImGui::DestroyContext(ctx);
}

// The bodies of the string literals of a source text (escapes left as written).
std::vector<std::string> literals_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i);
            if (i == std::string::npos) break;
            continue;
        }
        if (text[i] == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))) continue;  // 1'000
        if (text[i] == '\'') {  // a character literal such as '"'
            i = text.find('\'', i + (text[i + 1] == '\\' ? 3 : 2));
            if (i == std::string::npos) break;
            continue;
        }
        if (text[i] != '"') continue;
        std::string body;
        size_t j = i + 1;
        for (; j < text.size() && text[j] != '"' && text[j] != '\n'; ++j) {
            if (text[j] == '\\' && j + 1 < text.size()) body.push_back(text[j++]);
            body.push_back(text[j]);
        }
        out.push_back(body);
        i = j;
    }
    return out;
}

// Every text literal in the program's sources that holds characters outside ASCII.
std::vector<std::string> source_literals() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QPX_SOURCE_DIR)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        for (const std::string& body : literals_of(ss.str())) {
            if (is_valid_utf8(body) && std::any_of(body.begin(), body.end(), [](char c) { return c & 0x80; })) {
                out.push_back(body);
            }
        }
    }
    return out;
}

TEST(FontSet, DrawsEveryCharacterOfTheProgramsTextsAtEverySize) {
    test::HeadlessGui gui(true);
    if (gui.fonts().cjk_path.empty() || gui.fonts().symbol_path.empty()) GTEST_SKIP() << "fonts not installed";
    const std::vector<std::string> literals = source_literals();
    ASSERT_GT(literals.size(), 50u);
    EXPECT_NE(std::find(literals.begin(), literals.end(), "📷  查看照片"), literals.end());
    EXPECT_NE(std::find(literals.begin(), literals.end(), "截图已保存: {} ({:.1} KB, 压缩比 {:.1}x)"), literals.end());
    std::string all(program_characters());
    for (const std::string& l : literals) all += l;
    for (char32_t e : emoji_table()) append_utf8(all, e);
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        const std::string drawn = drawn_text(all);
        size_t i = 0;
        char32_t cp = 0;
        while (next_code_point(drawn, i, cp)) {
            if (cp < 0x80 || cp == kReplacementChar) continue;
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
            EXPECT_TRUE(g && g->Visible) << "size " << font->FontSize << ": U+" << std::hex << uint32_t(cp);
        }
    }
    // The base size also covers common Chinese beyond the program's texts (file names); the other
    // sizes do not need to.
    const std::string program(program_characters());
    ImWchar extra = 0;
    for (const ImWchar* r = ImGui::GetIO().Fonts->GetGlyphRangesChineseSimplifiedCommon(); r[0] && !extra; r += 2) {
        for (unsigned c = r[0]; c <= r[1] && !extra; ++c) {
            if (c < 0x4E00 || c > 0x9FFF) continue;  // ideographs only
            std::string utf8;
            append_utf8(utf8, c);
            if (program.find(utf8) == std::string::npos) extra = static_cast<ImWchar>(c);
        }
    }
    ASSERT_NE(extra, 0);
    EXPECT_TRUE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(extra));
    EXPECT_FALSE(ImGui::GetIO().Fonts->Fonts[1]->FindGlyphNoFallback(extra));
}

}  // namespace
}  // namespace qpx::app

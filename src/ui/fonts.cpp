// Font set construction: validation of font files, glyph ranges, merged fonts, emoji glyphs.
#include "ui/fonts.h"

#include <stb/stb_truetype.h>

#include <cmath>
#include <cstring>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/drawn_text.h"

namespace qpx::app {
namespace {

uint32_t be32(std::span<const uint8_t> d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}
uint16_t be16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>((d[at] << 8) | d[at + 1]); }

constexpr uint32_t tag(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// Where face `face` starts, after checking the collection header.
Result<size_t> face_offset(std::span<const uint8_t> d, int face) {
    if (face < 0) return Error{"negative face index"};
    if (d.size() < 12) return Error{"file too short for a font"};
    if (be32(d, 0) != tag("ttcf")) {
        if (face != 0) return Error{strf("face {} requested from a single-font file", face)};
        return size_t{0};
    }
    const uint32_t version = be32(d, 4);
    if (version != 0x00010000 && version != 0x00020000) return Error{"unknown font collection version"};
    const uint32_t count = be32(d, 8);
    if (static_cast<uint32_t>(face) >= count) return Error{strf("face {} not in a collection of {}", face, count)};
    const uint64_t entry = 12 + 4 * static_cast<uint64_t>(face);
    if (entry + 4 > d.size()) return Error{"collection header runs past the end of the file"};
    return size_t{be32(d, static_cast<size_t>(entry))};
}

// An emoji glyph waiting for its pixels.
struct PendingEmoji {
    ImFont* font;
    char32_t codepoint;  // the emoji
    ImWchar drawn;       // its private-use code point
    int rect_id;
    int y0;              // top of the bitmap relative to the baseline
    float scale;
};

}  // namespace

Status validate_font_face(std::span<const uint8_t> d, int face, char32_t probe) {
    Result<size_t> at = face_offset(d, face);
    if (!at) return at.err();
    const uint64_t off = *at;
    if (off + 12 > d.size()) return Error{"font header runs past the end of the file"};
    const uint32_t version = be32(d, off);
    if (version != 0x00010000 && version != tag("true") && version != tag("OTTO")) {
        return Error{"not a TrueType or OpenType font"};
    }
    const uint16_t tables = be16(d, off + 4);
    if (off + 12 + 16 * uint64_t{tables} > d.size()) return Error{"table directory runs past the end of the file"};
    bool has_cmap = false, has_head = false, has_hhea = false, has_hmtx = false, has_maxp = false;
    bool has_glyf = false, has_loca = false, has_cff = false;
    for (uint16_t i = 0; i < tables; ++i) {
        const size_t rec = static_cast<size_t>(off + 12 + 16 * uint64_t{i});
        const uint32_t t = be32(d, rec);
        const uint64_t start = be32(d, rec + 8), length = be32(d, rec + 12);
        if (start + length > d.size()) return Error{"a font table runs past the end of the file"};
        has_cmap |= t == tag("cmap");
        has_head |= t == tag("head");
        has_hhea |= t == tag("hhea");
        has_hmtx |= t == tag("hmtx");
        has_maxp |= t == tag("maxp");
        has_glyf |= t == tag("glyf");
        has_loca |= t == tag("loca");
        has_cff |= t == tag("CFF ");
    }
    if (!(has_cmap && has_head && has_hhea && has_hmtx && has_maxp && ((has_glyf && has_loca) || has_cff))) {
        return Error{"a required font table is missing"};
    }
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, d.data(), static_cast<int>(off))) return Error{"the font cannot be opened"};
    if (stbtt_FindGlyphIndex(&info, static_cast<int>(probe)) == 0) {
        return Error{strf("no glyph for U+{:04X}", static_cast<uint32_t>(probe))};
    }
    return {};
}

namespace {

// The bytes of the first file of the list that reads and validates, or nothing.
const std::vector<uint8_t>* first_usable(const std::vector<platform::FontFile>& files, char32_t probe,
                                         FontSet& set, int& face, std::string& path) {
    for (const platform::FontFile& f : files) {
        Result<std::string> bytes = read_whole_file(f.path);
        if (!bytes) continue;
        auto data = std::make_unique<std::vector<uint8_t>>(bytes->begin(), bytes->end());
        if (!validate_font_face(*data, f.face, probe)) continue;
        face = f.face;
        path = f.path;
        set.files.push_back(std::move(data));
        return set.files.back().get();
    }
    return nullptr;
}

const ImWchar* build_ranges(FontSet& set, const ImWchar* extra, std::string_view text) {
    ImFontGlyphRangesBuilder builder;
    if (extra) builder.AddRanges(extra);
    const std::string drawn(text);
    builder.AddText(drawn.c_str());
    auto ranges = std::make_unique<ImVector<ImWchar>>();
    builder.BuildRanges(ranges.get());
    set.ranges.push_back(std::move(ranges));
    return set.ranges.back()->Data;
}

}  // namespace

std::unique_ptr<FontSet> install_fonts(ImGuiIO& io, const std::vector<platform::FontFile>& cjk_files,
                                       const std::vector<platform::FontFile>& symbol_files) {
    auto set = std::make_unique<FontSet>();
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();

    int cjk_face = 0, symbol_face = 0;
    const std::vector<uint8_t>* cjk = first_usable(cjk_files, U'中', *set, cjk_face, set->cjk_path);
    const std::vector<uint8_t>* symbols = first_usable(symbol_files, U'\u2713', *set, symbol_face, set->symbol_path);

    // The base size carries the common Simplified Chinese set (file names, user text); the other sizes
    // draw the program's own texts only.
    const ImWchar* base_ranges = build_ranges(*set, atlas.GetGlyphRangesChineseSimplifiedCommon(), program_characters());
    const ImWchar* text_ranges = build_ranges(*set, nullptr, program_characters());

    stbtt_fontinfo symbol_info;
    const bool emoji = symbols && stbtt_InitFont(&symbol_info, symbols->data(),
                                                 stbtt_GetFontOffsetForIndex(symbols->data(), symbol_face));
    std::vector<PendingEmoji> pending;

    for (float size : kFontSizes) {
        ImFontConfig base;
        base.SizePixels = size;
        ImFont* font = atlas.AddFontDefault(&base);
        if (cjk) {
            ImFontConfig c;
            c.MergeMode = true;
            c.FontDataOwnedByAtlas = false;
            c.FontNo = cjk_face;
            c.OversampleH = 1;
            c.OversampleV = 1;
            atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(cjk->data()), static_cast<int>(cjk->size()), size, &c,
                                       size == kBaseFontSize ? base_ranges : text_ranges);
        }
        if (symbols) {
            ImFontConfig c;
            c.MergeMode = true;
            c.FontDataOwnedByAtlas = false;
            c.FontNo = symbol_face;
            c.OversampleH = 2;
            c.OversampleV = 1;
            atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(symbols->data()), static_cast<int>(symbols->size()), size,
                                       &c, text_ranges);
        }
        if (!emoji) continue;
        // Emoji fill the em square of the text size, like the ideographs beside them.
        const float scale = stbtt_ScaleForMappingEmToPixels(&symbol_info, size);
        std::span<const char32_t> table = emoji_table();
        for (size_t i = 0; i < table.size(); ++i) {
            const int cp = static_cast<int>(table[i]);
            if (stbtt_FindGlyphIndex(&symbol_info, cp) == 0) continue;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, lsb = 0;
            stbtt_GetCodepointBitmapBox(&symbol_info, cp, scale, scale, &x0, &y0, &x1, &y1);
            stbtt_GetCodepointHMetrics(&symbol_info, cp, &advance, &lsb);
            if (x1 <= x0 || y1 <= y0) continue;
            const ImWchar drawn = static_cast<ImWchar>(kEmojiBase + i);
            const int id = atlas.AddCustomRectFontGlyph(font, drawn, x1 - x0, y1 - y0,
                                                        std::round(static_cast<float>(advance) * scale),
                                                        ImVec2(static_cast<float>(x0), 0.0f));
            pending.push_back({font, table[i], drawn, id, y0, scale});
        }
    }

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);

    // Emoji glyphs: rasterise from the symbol font into their rectangles (white, coverage as alpha)
    // and move each glyph onto its font's baseline.
    std::vector<uint8_t> coverage;
    for (const PendingEmoji& e : pending) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(e.rect_id);
        if (!r || !r->IsPacked()) continue;
        coverage.assign(size_t{r->Width} * r->Height, 0);
        stbtt_MakeCodepointBitmap(&symbol_info, coverage.data(), r->Width, r->Height, r->Width, e.scale, e.scale,
                                  static_cast<int>(e.codepoint));
        for (int y = 0; y < r->Height; ++y) {
            for (int x = 0; x < r->Width; ++x) {
                unsigned char* px = pixels + (size_t(r->Y + y) * size_t(width) + size_t(r->X + x)) * 4;
                px[0] = px[1] = px[2] = 255;
                px[3] = coverage[size_t(y) * r->Width + size_t(x)];
            }
        }
        if (auto* glyph = const_cast<ImFontGlyph*>(e.font->FindGlyphNoFallback(e.drawn))) {
            const float dy = std::round(e.font->Ascent) + static_cast<float>(e.y0);
            glyph->Y0 += dy;
            glyph->Y1 += dy;
        }
    }
    io.FontDefault = atlas.Fonts.empty() ? nullptr : atlas.Fonts[0];
    return set;
}

ImFont* font_of_size(float size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFont* best = nullptr;
    for (ImFont* f : atlas->Fonts) {
        if (!best || std::fabs(f->FontSize - size) < std::fabs(best->FontSize - size)) best = f;
    }
    return best ? best : ImGui::GetFont();
}

}  // namespace qpx::app

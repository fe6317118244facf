// Font set construction: validation of font files, glyph ranges, merged fonts, emoji glyphs, and the
// glyphs added between frames for what drawn texts met.
#include "ui/fonts.h"

#include <imgui_internal.h>
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "common/utf8.h"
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

// One loaded font file and its face.
struct LoadedFace {
    std::string path;
    int face = 0;
    std::vector<uint8_t> bytes;
    stbtt_fontinfo info{};
    bool has(char32_t cp) const { return stbtt_FindGlyphIndex(&info, static_cast<int>(cp)) != 0; }
};

struct FontSet::Impl {
    std::unique_ptr<LoadedFace> latin, cjk, symbols;
    // Code points up to U+FFFF added at run time (every size gets them), and every code point ever
    // asked for, so a glyph is asked for once.
    std::vector<ImWchar> extra;
    std::set<char32_t> asked;
    // Code points above U+FFFF met at run time, each drawn through its private-use code point.
    std::map<char32_t, ImWchar> wide;
    bool pending = false;
    // Glyph ranges of the current atlas (it points into them).
    std::vector<std::unique_ptr<ImVector<ImWchar>>> ranges;

    // The first loaded face that has a glyph for cp, or null.
    const LoadedFace* face_for(char32_t cp) const {
        for (const auto* f : {latin.get(), cjk.get(), symbols.get()}) {
            if (f && f->has(cp)) return f;
        }
        return nullptr;
    }
    void build(ImGuiIO& io);
};

namespace {

// The first file of the list that reads and validates (its face checked for `probe`), or nothing.
std::unique_ptr<LoadedFace> first_usable(const std::vector<platform::FontFile>& files, char32_t probe) {
    for (const platform::FontFile& f : files) {
        Result<std::string> bytes = read_whole_file(f.path);
        if (!bytes) continue;
        auto loaded = std::make_unique<LoadedFace>();
        loaded->bytes.assign(bytes->begin(), bytes->end());
        if (!validate_font_face(loaded->bytes, f.face, probe)) continue;
        if (!stbtt_InitFont(&loaded->info, loaded->bytes.data(),
                            stbtt_GetFontOffsetForIndex(loaded->bytes.data(), f.face))) {
            continue;
        }
        loaded->path = f.path;
        loaded->face = f.face;
        return loaded;
    }
    return nullptr;
}

// A glyph drawn from a font file into a custom atlas rectangle: the emoji of the program's texts and
// the code points above U+FFFF met at run time.
struct CustomGlyph {
    ImFont* font;
    const LoadedFace* face;
    char32_t codepoint;  // in the font file
    ImWchar drawn;       // its private-use code point
    int rect_id;
    int y0;              // top of the bitmap relative to the baseline
    float scale;
};

ImFont* add_font(ImFontAtlas& atlas, const LoadedFace* face, float size, const ImWchar* ranges, bool merge,
                 int oversample_h) {
    ImFontConfig c;
    c.MergeMode = merge;
    c.FontDataOwnedByAtlas = false;
    c.FontNo = face->face;
    c.OversampleH = oversample_h;
    c.OversampleV = 1;
    return atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(face->bytes.data()), static_cast<int>(face->bytes.size()),
                                      size, &c, ranges);
}

// Reserves the rectangle of a custom glyph at one size (none when the face has no pixels for it).
void reserve_custom_glyph(ImFontAtlas& atlas, ImFont* font, const LoadedFace* face, char32_t cp, ImWchar drawn,
                          float size, bool em_square, std::vector<CustomGlyph>& out) {
    // Emoji fill the em square of the text size, like the ideographs beside them; other glyphs take
    // their own face's scale, as the toolkit draws that face.
    const float scale = em_square ? stbtt_ScaleForMappingEmToPixels(&face->info, size)
                                  : stbtt_ScaleForPixelHeight(&face->info, size);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, lsb = 0;
    stbtt_GetCodepointBitmapBox(&face->info, static_cast<int>(cp), scale, scale, &x0, &y0, &x1, &y1);
    stbtt_GetCodepointHMetrics(&face->info, static_cast<int>(cp), &advance, &lsb);
    if (x1 <= x0 || y1 <= y0) return;
    const int id = atlas.AddCustomRectFontGlyph(font, drawn, x1 - x0, y1 - y0,
                                                std::round(static_cast<float>(advance) * scale),
                                                ImVec2(static_cast<float>(x0), 0.0f));
    out.push_back({font, face, cp, drawn, id, y0, scale});
}

// Rasterises the custom glyphs into their rectangles (white, coverage as alpha) and moves each glyph
// onto its font's baseline.
void draw_custom_glyphs(ImFontAtlas& atlas, const std::vector<CustomGlyph>& glyphs, unsigned char* pixels,
                        int width) {
    std::vector<uint8_t> coverage;
    for (const CustomGlyph& e : glyphs) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(e.rect_id);
        if (!r || !r->IsPacked()) continue;
        coverage.assign(size_t{r->Width} * r->Height, 0);
        stbtt_MakeCodepointBitmap(&e.face->info, coverage.data(), r->Width, r->Height, r->Width, e.scale, e.scale,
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
}

const ImWchar* build_ranges_into(std::vector<std::unique_ptr<ImVector<ImWchar>>>& store, const ImWchar* base,
                                 std::string_view text, const std::vector<ImWchar>& extra) {
    ImFontGlyphRangesBuilder builder;
    if (base) builder.AddRanges(base);
    const std::string chars(text);
    builder.AddText(chars.c_str());
    builder.AddChar(static_cast<ImWchar>(kReplacementChar));
    for (ImWchar c : extra) builder.AddChar(c);
    auto ranges = std::make_unique<ImVector<ImWchar>>();
    builder.BuildRanges(ranges.get());
    store.push_back(std::move(ranges));
    return store.back()->Data;
}

}  // namespace

void FontSet::Impl::build(ImGuiIO& io) {
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    std::vector<std::unique_ptr<ImVector<ImWchar>>> new_ranges;
    // The Latin font takes the basic Latin set; with the Chinese and symbol fonts after it, every font
    // also takes the program's characters and the glyphs added at run time, each glyph from the first
    // font that has it. The base size carries the common Simplified Chinese set (file names, user text).
    const ImWchar* latin_ranges =
        build_ranges_into(new_ranges, atlas.GetGlyphRangesDefault(), program_characters(), extra);
    const ImWchar* base_ranges =
        build_ranges_into(new_ranges, atlas.GetGlyphRangesChineseSimplifiedCommon(), program_characters(), extra);
    const ImWchar* text_ranges = build_ranges_into(new_ranges, nullptr, program_characters(), extra);

    std::vector<CustomGlyph> custom;
    for (float size : kFontSizes) {
        ImFont* font = nullptr;
        if (latin) {
            font = add_font(atlas, latin.get(), size, latin_ranges, false, 3);
        } else {
            ImFontConfig base;
            base.SizePixels = size;
            font = atlas.AddFontDefault(&base);
        }
        if (cjk) add_font(atlas, cjk.get(), size, size == kBaseFontSize ? base_ranges : text_ranges, true, 1);
        if (symbols) add_font(atlas, symbols.get(), size, text_ranges, true, 2);
        if (symbols) {
            std::span<const char32_t> table = emoji_table();
            for (size_t i = 0; i < table.size(); ++i) {
                if (!symbols->has(table[i])) continue;
                reserve_custom_glyph(atlas, font, symbols.get(), table[i], static_cast<ImWchar>(kEmojiBase + i), size,
                                     true, custom);
            }
        }
        for (const auto& [cp, drawn] : wide) {
            const LoadedFace* face = face_for(cp);
            if (face) reserve_custom_glyph(atlas, font, face, cp, drawn, size, face == symbols.get(), custom);
        }
    }

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    draw_custom_glyphs(atlas, custom, pixels, width);
    io.FontDefault = atlas.Fonts.empty() ? nullptr : atlas.Fonts[0];
    // The context's current font was one of the fonts just replaced: point it at the new default until
    // the next frame sets it again (a text measured before then must not read a freed font).
    if (io.FontDefault && ImGui::GetCurrentContext() && &ImGui::GetIO() == &io) ImGui::SetCurrentFont(io.FontDefault);
    ranges = std::move(new_ranges);
    pending = false;
}

FontSet::FontSet() : impl_(std::make_unique<Impl>()) {}
FontSet::~FontSet() = default;

char32_t FontSet::drawn_code_point(char32_t cp) {
    Impl& m = *impl_;
    if (cp > 0xFFFF) {
        // Every such code point gets a private-use one of its own (so drawn copies of different texts
        // stay different, as widget ids need); only those a font file has get a glyph.
        if (auto it = m.wide.find(cp); it != m.wide.end()) return it->second;
        const char32_t next = kRuntimeGlyphBase + static_cast<char32_t>(m.wide.size());
        if (next > kRuntimeGlyphEnd) return kReplacementChar;
        m.wide.emplace(cp, static_cast<ImWchar>(next));
        if (m.face_for(cp)) m.pending = true;
        return next;
    }
    const ImFont* font = ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
    if (!font || font->FindGlyphNoFallback(static_cast<ImWchar>(cp)) || !m.asked.insert(cp).second) return cp;
    if (m.face_for(cp)) {
        m.extra.push_back(static_cast<ImWchar>(cp));
        m.pending = true;
    }
    return cp;
}

bool FontSet::update_atlas(ImGuiIO& io) {
    if (!impl_->pending) return false;
    impl_->build(io);
    return true;
}

bool FontSet::glyphs_pending() const { return impl_->pending; }

std::unique_ptr<FontSet> install_fonts(ImGuiIO& io, const std::vector<platform::FontFile>& latin_files,
                                       const std::vector<platform::FontFile>& cjk_files,
                                       const std::vector<platform::FontFile>& symbol_files) {
    auto set = std::make_unique<FontSet>();
    FontSet::Impl& m = *set->impl_;
    m.latin = first_usable(latin_files, U'A');
    m.cjk = first_usable(cjk_files, U'中');
    m.symbols = first_usable(symbol_files, U'\u2713');
    if (m.latin) set->latin_path = m.latin->path;
    if (m.cjk) set->cjk_path = m.cjk->path;
    if (m.symbols) set->symbol_path = m.symbols->path;
    m.build(io);
    return set;
}

std::unique_ptr<FontSet> install_fonts(ImGuiIO& io, const std::vector<platform::FontFile>& cjk_files,
                                       const std::vector<platform::FontFile>& symbol_files) {
    return install_fonts(io, {}, cjk_files, symbol_files);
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

// The font set: a proportional Latin font (or the toolkit's built-in one) at every size the program
// uses, with a Chinese font and a symbol font merged after it, the emoji of the program's texts as
// glyphs drawn from the symbol font, and the glyphs that drawn texts need beyond those, added between
// frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/system_fonts.h"
#include "qpx/result.h"
#include "ui/drawn_text.h"

namespace qpx::app {

// Text sizes in points; the first is the base size of ordinary text.
inline constexpr float kFontSizes[] = {13.0f, 9.0f,  10.0f, 11.0f, 12.0f, 14.0f,
                                        15.0f, 16.0f, 18.0f, 20.0f, 24.0f};
inline constexpr float kBaseFontSize = 13.0f;
inline constexpr float kHeadingFontSize = 18.0f;

// Checks that face `face` of a font file is a well-formed TrueType/OpenType font whose tables lie in
// the file and that maps `probe` to a glyph, so the atlas build cannot trip over it. Error: the reason.
Status validate_font_face(std::span<const uint8_t> data, int face, char32_t probe);

// What install_fonts used, and the glyphs added since. Owns the font bytes and glyph ranges the atlas
// refers to: keep it alive as long as the GUI context. Attach it to the context (GlyphSourceAttachment)
// so drawn texts ask it for their glyphs.
class FontSet final : public GlyphSource {
public:
    FontSet();
    ~FontSet() override;
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    std::string latin_path;   // empty when the toolkit's built-in font serves Latin text
    std::string cjk_path;     // empty when no Chinese font could be used
    std::string symbol_path;  // empty when no symbol font could be used

    char32_t drawn_code_point(char32_t cp) override;

    // Between frames (after Render, before the next NewFrame): when drawn texts asked for glyphs that
    // the atlas lacks, builds the atlas again with them at every size. Returns true when it did: the
    // renderer must upload the font texture again.
    bool update_atlas(ImGuiIO& io);

    // Whether drawn texts asked for glyphs that the next update_atlas will add.
    bool glyphs_pending() const;

private:
    struct Impl;
    friend std::unique_ptr<FontSet> install_fonts(ImGuiIO&, const std::vector<platform::FontFile>&,
                                                  const std::vector<platform::FontFile>&,
                                                  const std::vector<platform::FontFile>&);
    std::unique_ptr<Impl> impl_;
};

// Builds the atlas of io.Fonts (RGBA32 pixels ready for upload) from the first usable file of each
// list; a file that cannot be read or fails validation is skipped without a message. Without a usable
// Latin file the toolkit's built-in font serves Latin text; without the others, their glyphs are
// missing.
std::unique_ptr<FontSet> install_fonts(ImGuiIO& io, const std::vector<platform::FontFile>& latin_files,
                                       const std::vector<platform::FontFile>& cjk_files,
                                       const std::vector<platform::FontFile>& symbol_files);
// The same with the toolkit's built-in font for Latin text.
std::unique_ptr<FontSet> install_fonts(ImGuiIO& io, const std::vector<platform::FontFile>& cjk_files,
                                       const std::vector<platform::FontFile>& symbol_files);

// The font of a size from kFontSizes (the nearest one), or the default font.
ImFont* font_of_size(float size);

}  // namespace qpx::app

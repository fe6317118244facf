// The font set: the toolkit's default font at every size the program uses, with a Chinese font and
// a symbol font merged in, and the emoji of the program's texts as glyphs drawn from the symbol font.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/system_fonts.h"
#include "qpx/result.h"

namespace qpx::app {

// Text sizes in points; the first is the base size of ordinary text.
inline constexpr float kFontSizes[] = {13.0f, 11.0f, 12.0f, 14.0f, 16.0f, 18.0f, 20.0f, 24.0f};
inline constexpr float kBaseFontSize = 13.0f;
inline constexpr float kHeadingFontSize = 18.0f;

// Checks that face `face` of a font file is a well-formed TrueType/OpenType font whose tables lie in
// the file and that maps `probe` to a glyph, so the atlas build cannot trip over it. Error: the reason.
Status validate_font_face(std::span<const uint8_t> data, int face, char32_t probe);

// What install_fonts used. Owns the font bytes and glyph ranges the atlas refers to: keep it alive
// as long as the GUI context.
struct FontSet {
    std::string cjk_path;     // empty when no Chinese font could be used
    std::string symbol_path;  // empty when no symbol font could be used
    std::vector<std::unique_ptr<std::vector<uint8_t>>> files;
    std::vector<std::unique_ptr<ImVector<ImWchar>>> ranges;
};

// Builds the atlas of io.Fonts (RGBA32 pixels ready for upload) from the first usable file of each
// list; a file that cannot be read or fails validation is skipped without a message. With no usable
// file the default font alone is used.
std::unique_ptr<FontSet> install_fonts(ImGuiIO& io, const std::vector<platform::FontFile>& cjk_files,
                                       const std::vector<platform::FontFile>& symbol_files);

// The font of a size from kFontSizes (the nearest one), or the default font.
ImFont* font_of_size(float size);

}  // namespace qpx::app

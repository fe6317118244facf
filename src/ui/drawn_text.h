// The copy of a text that is handed to the GUI toolkit. Its glyph type is 16-bit, so every code point
// above U+FFFF (the emoji of the captions) is mapped to a private-use code point whose glyph the font
// set draws from the symbol font; U+FE0F (emoji presentation) and U+200D (joiner) are dropped. The
// program's own texts are never changed: only the drawn copy is.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qpx::app {

// The first private-use code point handed out; emoji i of emoji_table() maps to kEmojiBase + i.
inline constexpr char32_t kEmojiBase = 0xE000;

// Every code point above U+FFFF that the program's texts use.
std::span<const char32_t> emoji_table();

// Every character outside ASCII that the program's texts use (UTF-8), emoji excluded; the font set
// builds glyphs for all of them at every size.
std::string_view program_characters();

// The drawn copy of a UTF-8 text. An emoji missing from the table becomes U+FFFD; ill-formed UTF-8
// becomes U+FFFD.
std::string drawn_text(std::string_view text);

}  // namespace qpx::app

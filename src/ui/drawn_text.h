// The copy of a text that is handed to the GUI toolkit. Its glyph type is 16-bit, so every code point
// above U+FFFF (the emoji of the captions, and those of file names) is mapped to a private-use code
// point whose glyph the font set draws from a font file; U+FE0F (emoji presentation) and U+200D (joiner)
// are dropped. The program's own texts are never changed: only the drawn copy is.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qpx::app {

// The first private-use code point handed out; emoji i of emoji_table() maps to kEmojiBase + i.
inline constexpr char32_t kEmojiBase = 0xE000;
// Private-use code points from here to kRuntimeGlyphEnd are handed out at run time, to code points
// above U+FFFF met in drawn texts.
inline constexpr char32_t kRuntimeGlyphBase = 0xE100;
inline constexpr char32_t kRuntimeGlyphEnd = 0xF8FF;

// The loaded fonts as the drawn copy sees them (the font set is one).
class GlyphSource {
public:
    virtual ~GlyphSource() = default;
    // What to hand the toolkit for code point cp (not ASCII, not one of emoji_table()) of a text drawn
    // in the current font: cp itself up to U+FFFF, a private-use code point of its own above. A glyph
    // that a font file has but the atlas lacks is queued for the next atlas build; until then, and for
    // good when no font file has it, the atlas's fallback glyph U+FFFD is drawn in its place. Different
    // texts keep different drawn copies (the toolkit derives widget ids from them).
    virtual char32_t drawn_code_point(char32_t cp) = 0;
};

// Makes a glyph source the one drawn_text consults in the current GUI context, while this lives.
// Destroy it before the context.
class GlyphSourceAttachment {
public:
    explicit GlyphSourceAttachment(GlyphSource& source);
    ~GlyphSourceAttachment();
    GlyphSourceAttachment(const GlyphSourceAttachment&) = delete;
    GlyphSourceAttachment& operator=(const GlyphSourceAttachment&) = delete;

private:
    void* context_ = nullptr;
    unsigned int hook_ = 0;
};

// Every code point above U+FFFF that the program's texts use.
std::span<const char32_t> emoji_table();

// Every character outside ASCII that the program's texts use (UTF-8), emoji excluded; the font set
// builds glyphs for all of them at every size.
std::string_view program_characters();

// The drawn copy of a UTF-8 text. Without a glyph source in the current context an emoji missing from
// the table becomes U+FFFD; with one, the source decides (see GlyphSource). Ill-formed UTF-8 and the
// text's own private-use characters (which would draw the program's glyphs) become U+FFFD.
std::string drawn_text(std::string_view text);

}  // namespace qpx::app

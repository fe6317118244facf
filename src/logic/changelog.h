// The changelog's version cards, newest first: every item of every card as fixed tables, apart from
// their drawing.
//
// A card is its heading ("v" + version + " (" + date + ")") followed by items drawn top to bottom:
// separators, coloured lines (the titles of cards and sections, once a closing remark), plain lines,
// empty lines (one line of body text high) and 8-point spaces. Every line is its own label: marks such
// as "• ", "—— " and "❌ " belong to the text. The texts are Chinese only and never translated.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qpx::app {

struct LineColor {
    uint8_t r, g, b;
    friend constexpr bool operator==(LineColor, LineColor) = default;
};

// The four colours of the coloured lines (opaque).
inline constexpr LineColor kChangelogBlue{100, 200, 255};
inline constexpr LineColor kChangelogGreen{100, 200, 100};
inline constexpr LineColor kChangelogOrange{255, 180, 60};
inline constexpr LineColor kChangelogGreyBlue{180, 180, 200};

enum class ChangelogItemKind : uint8_t { Separator, Colored, Plain, Empty, Space };

struct ChangelogItem {
    ChangelogItemKind kind;
    std::string_view text;  // coloured and plain lines; empty otherwise
    LineColor color;        // coloured lines; unused otherwise
};

inline constexpr float kChangelogSpacePoints = 8.0f;  // a Space item

struct ChangelogCard {
    std::string_view heading;
    std::span<const ChangelogItem> items;
    float space_after;  // vertical space below the card's frame, in points
};

// The 29 cards in page order, newest first. Static data: the span stays valid for the whole program.
std::span<const ChangelogCard> changelog_cards();

}  // namespace qpx::app

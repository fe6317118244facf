// QPX streams whose every pixel follows from a few bytes, whatever size they claim: the preview of such
// a stream is computed at the sampled pixels instead of decoding the claimed picture.
//
//   stream                    bytes read                          pixel (x, y), R, G, B
//   Solid 0x8F                9: R, G, B                          the colour
//   RepeatRow 0x87            9: period p (0 reads as 1),         colour y mod p
//                             10: n colours, 11: n × R, G, B
//   LinearGrad2D 0x88         10: direction (1 along the rows,    the ramp from the start to the end
//                             2 down the columns), 11: start      colour at x of W (direction 1) or y
//                             R, G, B, 14: end R, G, B            of H (direction 2), rounded
//   one-value plane           a rANS block ('A') of one symbol    the plane's bytes all v: container,
//                             v coding exactly W × H × 3 bytes:   0x80 (v, v, v); 0x81 left deltas,
//                             the container's payload at 20, or   each channel (x + y + 1) × v mod
//                             a compact stream's from 9           256; 0x82 (v, g, g), g = v + v as a
//                             (markers 0x80 to 0x86)              signed byte, clamped; 0x83 to 0x86 128
//
// A stream is read as a formula only when its reader would decode it to exactly these pixels; any
// other stream (a truncated one, an unknown direction, a block the reader refuses) gives nothing and is
// left to its reader. Containers of palette and sub-palette layouts and striped streams are never
// formulas. The bytes of a one-value plane match the picture's size exactly: a shorter block cannot
// hold the picture (qpx_payload.h) and a longer one is refused by its reader, so no container flag
// changes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qpx/codec.h"

namespace qpx::app {

class QpxFormula {
  public:
    // The stream as a formula, or nothing (see above).
    static std::optional<QpxFormula> read(ByteSpan stream);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // R, G, B of pixel (x, y), x < width, y < height: the bytes the stream's reader gives there.
    std::array<uint8_t, 3> rgb_at(uint32_t x, uint32_t y) const;

    // Every row is alike (the colour depends on x alone); every row is one colour (on y alone).
    bool rows_alike() const { return kind_ == Kind::OneColour || kind_ == Kind::AlongRows; }
    bool rows_of_one_colour() const {
        return kind_ == Kind::OneColour || kind_ == Kind::RowColours || kind_ == Kind::DownColumns;
    }

  private:
    // One colour everywhere (Solid, and the planes but for left deltas), colours by row, the two
    // ramps, and the left deltas of one value.
    enum class Kind : uint8_t { OneColour, RowColours, AlongRows, DownColumns, LeftDeltas };
    using Rgb = std::array<uint8_t, 3>;

    Kind kind_ = Kind::OneColour;
    uint32_t width_ = 0, height_ = 0;
    uint32_t period_ = 1;             // RowColours
    std::array<Rgb, 255> colours_{};  // [0] the colour or the ramp's start, [1] its end; the rows'
                                      // colours; the left deltas' value in [0][0]
};

}  // namespace qpx::app

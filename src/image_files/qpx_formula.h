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
//   one-value plane           a rANS block ('A') whose 4096       the plane: N bytes v, then zeros to
//                             slots all belong to one symbol v    W × H × 3 (its reader's padding);
//                             with frequency 4096 from slot 0     byte k = 3 (y W + x) + c. Container
//                             (whatever else its symbol list      and 0x80: the bytes; 0x81 left
//                             names), coding N bytes: the         deltas, each byte k < N (x + y + 1)
//                             container's payload at 20 (N =      × v mod 256; 0x82 (v, g, g) for the
//                             W × H × 3), or a compact stream's   pixels wholly below N, g = v + v as
//                             from 9 (markers 0x80 to 0x86,       a signed byte, clamped, the bytes
//                             N ≤ W × H × 3)                      otherwise; 0x83 to 0x86 all 128
//   run-length plane          'a' and such a block of symbol 'R'  the plane of N = 1,381,126,738 bytes
//                             (a run-length stream must begin     of 'R' (0x52), under the marker as
//                             with it) in a compact stream        above: the stream is fixed, its
//                             (0x80 to 0x86): length 0x52525252,  length and runs read from 'R' bytes
//                             then runs of 82; the block codes    (claims of 460,375,580 pixels and
//                             5 + 2 ⌈N / 82⌉ to 5 + 2 W H 3       more)
//                             symbols, N ≤ W × H × 3
//   Hybrid 0xFC               9: n, 13: an embedded stream of     the embedded formula, then each
//                             n bytes that is one of these (a     marked block's corrections as the
//                             container only with flags 0x80),    Hybrid reader applies them
//                             of the same size; bitmap of 8 × 8   (correct_samples); nesting as deep
//                             blocks, zlib corrections            as the reader allows (8)
//
// A stream is read as a formula only when its reader would decode it to exactly these pixels; any
// other stream (a truncated one, an unknown direction, a block the reader refuses, a one-owner table of
// lower frequency, whose state changes) gives nothing and is left to its reader. Containers of palette
// and sub-palette layouts and striped streams are never formulas. The viewer reads a container's rANS
// payload itself, as bytes whatever the flags (a shorter block cannot hold the picture, qpx_payload.h,
// and a longer one is refused); inside a Hybrid stream the codec reads it, and its row filters are
// not formulas.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "image_files/pixel_buffers.h"
#include "qpx/codec.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

class QpxFormula {
  public:
    // The stream as a formula, or nothing (see above). A Hybrid stream's formula refers to its bitmap
    // and corrections inside `stream`, which must outlive it.
    static std::optional<QpxFormula> read(ByteSpan stream);

    // The plane of a compact stream of marker `mark` (0x80 to 0x86) whose payload decodes to n bytes
    // of value v; nothing for another marker or n above W × H × 3.
    static std::optional<QpxFormula> compact_plane(uint8_t mark, uint32_t width, uint32_t height, uint8_t v,
                                                   uint64_t n);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // R, G, B of pixel (x, y), x < width, y < height, as the innermost stream's reader gives it: a
    // Hybrid stream's corrections are not in it (correct_samples).
    std::array<uint8_t, 3> rgb_at(uint32_t x, uint32_t y) const;

    // Every row is alike (the colour depends on x alone); every row is one colour (on y alone).
    bool rows_alike() const { return kind_ == Kind::OneColour || kind_ == Kind::AlongRows; }
    bool rows_of_one_colour() const {
        return kind_ == Kind::OneColour || kind_ == Kind::RowColours || kind_ == Kind::DownColumns;
    }

    // Applies the corrections of the Hybrid streams around the formula, innermost first, to sampled
    // pixels: target pixel (j, k) holds R, G, B, A of pixel (j × d, k × d) from rgb_at, for j below
    // min(⌈W / d⌉, target width) and k below min(⌈H / d⌉, target height). A corrections stream is
    // first inflated as far as the reader inflates it, the marked blocks' bytes and one more (the reader
    // applies none of it when that part fails), then only as far as the last sampled block's bytes;
    // nothing of it is kept beyond one block. False, with the target half corrected, when a stream
    // fails in zlib in a way the codec's faster inflater may read after all: such a stream is left to
    // the whole decode. `stop` is asked between pieces of a few milliseconds of work; on true, the
    // stopped error.
    Result<bool> correct_samples(RgbaBuffer& target, uint32_t d, StopPoll& stop) const;
    Result<bool> correct_samples(RgbaBuffer& target, uint32_t d) const;

  private:
    // One colour everywhere (Solid, whole planes), colours by row, the two ramps, and a plane of a run
    // of one value then zeros under a compact marker's transform.
    enum class Kind : uint8_t { OneColour, RowColours, AlongRows, DownColumns, Plane };
    enum class Transform : uint8_t { None, LeftDeltas, ColorDiff };
    // Which reader reads a container: the viewer's own (at the top) or the codec's (inside Hybrid).
    enum class Reader : uint8_t { Viewer, Codec };
    using Rgb = std::array<uint8_t, 3>;

    // A Hybrid stream's block bitmap and the bytes after it.
    struct Corrections {
        ByteSpan bitmap, tail;
    };

    static std::optional<QpxFormula> read_stream(ByteSpan f, Reader reader, int depth);
    static std::optional<QpxFormula> read_hybrid(ByteSpan f, int depth);
    Result<bool> apply(const Corrections& c, RgbaBuffer& target, uint32_t d, StopPoll& stop) const;

    Kind kind_ = Kind::OneColour;
    Transform transform_ = Transform::None;
    uint32_t width_ = 0, height_ = 0;
    uint32_t period_ = 1;                   // RowColours
    uint64_t run_ = 0;                      // Plane: the bytes of value colours_[0][0] before the zeros
    std::array<Rgb, 255> colours_{};        // [0] the colour or the ramp's start, [1] its end; the rows'
                                            // colours; the plane's value in [0][0]
    std::vector<Corrections> corrections_;  // innermost first
};

}  // namespace qpx::app

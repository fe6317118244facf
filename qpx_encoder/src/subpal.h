// Sub-palette container (flags 0xC0): 16 x 16 tiles with small palettes or raw pixels.
//
//   0   ContainerHeader: magic, version 6, flags 0xC0, W u32 LE, H u32 LE,
//       payload length n u32 LE (the bytes from offset 26), u16 zero
//   20  tile width: 16
//   21  tile height: 16
//   22  palette tile count, u16 LE
//   24  raw tile count, u16 LE
//   26  n bytes: zlib stream (level 9) of the tile stream
//
// Tiles: 16 x 16 pixels from the top left (narrower or lower in the last column and row), tile rows top
// to bottom, left to right within a row; pixels within a tile in raster order. Tile stream: one record
// per tile, in tile order:
//   palette tile (2..16 colours):  1, c, c x (R, G, B) in order of first appearance in the tile,
//                                  then the tile's indices packed as in the palette container
//                                  (b = bit width of c-1), starting on a new byte
//   raw tile (1 colour, or 17+):   0, the tile's pixels as R, G, B
//
// The reader rejects, with texts beginning "SubPalette: ": fewer than 26 + n bytes, a tile size other
// than 16 x 16, a record type other than 0 or 1, a colour count outside 2..16, an index not below its
// tile's colour count, a tile stream that ends inside a record or runs on after the last tile, and
// counts that differ from the records found.
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

inline constexpr uint32_t kSubpalTile = 16;
inline constexpr size_t kSubpalHeaderSize = 26;

// The 26-byte header: write_container_header(0xC0, ...), the tile sizes, the two counts.
Bytes write_subpal_header(uint32_t width, uint32_t height, uint16_t palette_tiles, uint16_t raw_tiles,
                          uint32_t payload_length);

// Sub-palette stream when at least floor(2T/5) of the T tiles hold 2 to 16 colours; absent otherwise,
// for sides above 65536, or when it would be longer than `budget` bytes. Method Palette with empty
// lists.
std::optional<EncodeResult> encode_subpal(ByteSpan pixels, uint32_t width, uint32_t height,
                                          uint64_t budget = kNoBudget);

// Reads a sub-palette container (the dispatcher has checked its sides and length). Method RawZlib.
Result<DecodedImage> decode_subpal(ByteSpan stream, const DecodeContext& ctx);

// What decode_subpal holds (codec.h): the tile records inflated whole (as far as the longest valid
// records) and the picture.
DecodeMemory subpal_memory(ByteSpan stream);

}  // namespace qpx

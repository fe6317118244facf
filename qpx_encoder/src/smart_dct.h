// SmartDCT stream (0x8C), read only: per 8 x 8 block a mode, three DC coefficients and AC triplets in
// zig-zag order, inverted with idct8x8 over DCT_BASIS.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "dct.h"
#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

using SmartDctTable = std::array<uint8_t, 64>;

// The dequantisation tables, natural order: A, B and C are the codec's own, D is the JPEG luminance
// table halved (halves rounded up).
inline constexpr SmartDctTable kSmartDctTableA = {
    2,  2,  2,  3,  4,  6,  8,  10, 2,  2,  3,  4,  5,  9,  10, 9,  2,  3,  3,  5,  7,  10,
    12, 9,  3,  4,  5,  6,  10, 16, 15, 11, 4,  5,  8,  11, 14, 23, 22, 16, 6,  9,  11, 13,
    17, 22, 24, 18, 10, 13, 16, 18, 22, 26, 26, 22, 14, 18, 19, 20, 24, 21, 23, 22,
};
inline constexpr SmartDctTable kSmartDctTableB = {
    4,  3,  3,  4,  6,  10, 14, 18, 3,  3,  3,  5,  7,  15, 16, 14, 3,  3,  4,  6,  10, 14,
    18, 14, 3,  4,  6,  7,  13, 22, 20, 16, 5,  6,  9,  14, 17, 27, 26, 19, 6,  9,  14, 16,
    20, 26, 28, 23, 12, 16, 20, 22, 26, 30, 30, 25, 18, 23, 24, 24, 28, 25, 26, 25,
};
inline constexpr SmartDctTable kSmartDctTableC = {
    4,  3,  3,  4,  6,  10, 13, 16, 3,  3,  4,  5,  7,  15, 15, 14, 4,  4,  4,  6,  10, 15,
    18, 14, 4,  5,  6,  8,  13, 22, 20, 16, 5,  6,  10, 14, 17, 28, 26, 20, 6,  9,  14, 16,
    20, 26, 28, 23, 12, 16, 20, 22, 26, 30, 30, 26, 18, 23, 24, 25, 28, 25, 26, 25,
};
inline constexpr SmartDctTable kSmartDctTableD = [] {
    SmartDctTable t{};
    for (int i = 0; i < 64; ++i) t[i] = uint8_t((int(kJpegLumaTable[i]) + 1) / 2);
    return t;
}();

// The Y table and the Co/Cg table of a block mode (0..3).
std::pair<const SmartDctTable*, const SmartDctTable*> smart_dct_tables(uint8_t mode);

// The 8 x 8 inverse transform of SmartDCT: 64 coefficients in natural order to 64 samples row-major,
// a column pass then a row pass; all products and sums wrap at 32 bits.
std::array<int32_t, 64> idct8x8(const std::array<int32_t, 64>& coefficients);

// The reader's checks of the 14-byte header, in its order (smart_dct.cpp), the last a block grid other
// than ceil(W/8) x ceil(H/8): "SmartDCT: grid {}x{} blocks, the picture needs {}x{}". Reads nothing past
// the header.
Status check_smart_dct_header(ByteSpan stream);

// Reads a SmartDCT stream (method DCT, quality 0, smoothness 0.0); errors begin "SmartDCT: ".
Result<DecodedImage> decode_smart_dct(ByteSpan stream, const DecodeContext& ctx);

// What decode_smart_dct holds (codec.h): the picture; each record is transformed into it as it is
// inflated, in pieces.
DecodeMemory smart_dct_memory(ByteSpan stream);

}  // namespace qpx

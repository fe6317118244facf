// Lossy DCT streams (0xD0 to 0xDF): the transform coder's writer, its reader for the markers it
// writes (0xD8 to 0xDD), the DC-only reader (0xD0, 0xD1), and the transform tables that SmartDCT
// shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// The codec's own 8 x 8 transform table on a scale where 2048 stands for 1: row n, column k is the
// weight of sample n in frequency k. It is not orthogonal (nor the cosine basis).
inline constexpr std::array<std::array<int32_t, 8>, 8> DCT_BASIS = {{
    {2017, 1895, 1621, 1214, 707, 160, -383, -926},
    {1821, 1389, 506, -506, -1389, -1821, -1389, -506},
    {1545, 707, -383, -1403, -1403, -383, 707, 1545},
    {1214, -383, -1895, -926, 926, 1895, 383, -1214},
    {707, -1403, -1403, 383, 383, -1403, -1403, 707},
    {160, -1821, 1389, -926, 926, -1389, 1821, -160},
    {-383, -1389, 707, 1895, -1895, 707, -1389, 383},
    {-926, -506, 383, 1214, -1214, -383, 506, 926},
}};

// kZigZag[k] is the natural index (8v + u) of the k-th coefficient in zig-zag order.
inline constexpr std::array<uint8_t, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The example luminance and chrominance quantisation tables of JPEG, natural order.
inline constexpr std::array<double, 64> kJpegLumaTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
inline constexpr std::array<double, 64> kJpegChromaTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

using QuantTable = std::array<int32_t, 64>;
using Block64 = std::array<int32_t, 64>;

// What a quality band decides.
struct DctBand {
    uint8_t marker;
    double table_scale;
    double dead_zone;
    bool chroma_2x2;  // Co and Cg averaged over 2 x 2 pixels
};

// The band of quality q: 90 and above 0xD8, 70 0xD9, 50 0xDA, 30 0xDB, 10 0xDC, below 10 0xDD.
DctBand dct_band(uint8_t quality);
// The band a marker from 0xD8 to 0xDD names.
std::optional<DctBand> dct_band_of_marker(uint8_t marker);

// A plane of signed samples, rows top to bottom.
struct DctPlane {
    std::vector<int32_t> samples;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The Y, Co, Cg planes of RGB8 pixels (YCoCg-R with Y centred on zero: Y = t + (Cg >> 1) - 128).
std::array<DctPlane, 3> dct_planes(ByteSpan pixels, uint32_t width, uint32_t height);

// Averages 2 x 2 samples (those inside the plane; the sum divided by their count, truncating toward
// zero) into a plane of ceil(w/2) x ceil(h/2).
DctPlane downsample_2x2(const DctPlane& plane);

// max(1, round(base[i] * scale)), halves away from zero.
QuantTable scale_quant_table(const std::array<double, 64>& base, double scale);

// Forward transform of one block (samples row-major): rows, then columns, each pass
// floor((sum + 1024) / 2048). C[v][u] at natural index 8v + u.
Block64 forward_dct8x8(const Block64& samples);

// The exact inverse of the forward transform's basis, computed in double precision: samples
// (row-major), each rounded to the nearest integer (halves up).
Block64 inverse_dct8x8(const Block64& coefficients);

// The coded plane: block count (u16 LE, modulo 65536), then per block in raster order the DC
// difference, last and run/level pairs (layout in dct.cpp).
Bytes dct_code_plane(const DctPlane& plane, const QuantTable& table, double dead_zone);

// The shortest DCT stream over `qualities` whose decoded image keeps a PSNR of at least 35 dB (over all
// R, G, B samples) and is shorter than the pixels; method DCT with its quality and `smoothness`.
// Absent for sides below 8 or above 65535, or when no quality gives such a stream.
std::optional<EncodeResult> encode_dct(ByteSpan pixels, uint32_t width, uint32_t height, std::span<const uint8_t> qualities,
                                       double smoothness);

// The stream of one quality, absent when it misses the floor, is not shorter than the pixels, or would
// be longer than `budget` bytes. encode_dct keeps the shortest of these (the first on equal length).
std::optional<EncodeResult> encode_dct_quality(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t quality,
                                               double smoothness, uint64_t budget = kNoBudget);

// Reads a stream with a marker from 0xD0 to 0xDF: DC-only (0xD0, 0xD1) and transform streams
// (0xD8 to 0xDD); the other markers fail with "Full DCT decode not yet implemented for marker 0x{:02X}".
Result<DecodedImage> decode_dct(ByteSpan stream, const DecodeContext& ctx);

// What decode_dct holds (codec.h): a transform stream its payload inflated whole (as far as its blocks
// at their longest), the picture and one strip of the Y, Co and Cg rows (int32) and of RGB rows; a
// DC-only stream its picture alone.
DecodeMemory dct_memory(ByteSpan stream);

}  // namespace qpx

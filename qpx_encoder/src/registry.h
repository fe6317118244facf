// Registry of the QPX stream format: magic, marker bytes, container flags, header sizes and limits.
//
// Every stream begins with the magic "VRW\0" and a marker byte (offset 4):
//   0x00..0x7F  container stream: byte 4 is the version (writers put 6), 20-byte ContainerHeader
//   0x80..0xFE  compact stream: byte 4 names the coder, 9-byte MarkerHeader
//   0xFF        not assigned
//
// MarkerHeader (9 bytes)            ContainerHeader (20 bytes)
//   0  magic "VRW\0"                  0  magic "VRW\0"
//   4  marker                         4  version (6)
//   5  width   u16 big-endian         5  flags: payload layout
//   7  height  u16 big-endian         6  width   u32 little-endian
//   9  coder bytes ...               10  height  u32 little-endian
//                                    14  payload length u32 LE (palette: colour count; striped: 0)
//                                    18  u16 zero (striped: stripe count, big-endian)
//                                    20  payload ...
#pragma once

#include <array>
#include <cstdint>

namespace qpx {

inline constexpr std::array<uint8_t, 4> kMagic = {'V', 'R', 'W', 0};
inline constexpr uint8_t kContainerVersion = 6;
inline constexpr size_t kMarkerHeaderSize = 9;
inline constexpr size_t kContainerHeaderSize = 20;

// Compact streams hold 16-bit sides; wider or higher images go to the striped layout.
inline constexpr uint32_t kMaxCompactSide = 65535;
// Container streams (raw, palette) accept sides of 1 to 65536.
inline constexpr uint32_t kMaxContainerSide = 65536;

namespace marker {
inline constexpr uint8_t Raw = 0x80;            // raw RGB, zlib or RLE_RANS payload
inline constexpr uint8_t Delta = 0x81;          // left-delta RGB
inline constexpr uint8_t ColorDiff = 0x82;      // read only: G and B as differences to R
inline constexpr uint8_t GreyFirst = 0x83;      // 0x83..0x86 read only, as mid-grey images
inline constexpr uint8_t GreyLast = 0x86;
inline constexpr uint8_t Line = 0x86;           // one-pixel line: never written; 0x86 reads as grey
inline constexpr uint8_t RepeatRow = 0x87;
inline constexpr uint8_t LinearGrad2D = 0x88;
inline constexpr uint8_t SmoothGrad = 0x89;
inline constexpr uint8_t PaethPredict = 0x8A;
inline constexpr uint8_t PNGFilter = 0x8B;
inline constexpr uint8_t SmartDCT = 0x8C;
inline constexpr uint8_t SmartBlocks = 0x8D;
inline constexpr uint8_t Solid = 0x8F;
inline constexpr uint8_t P14TFirst = 0x90;      // 0x90..0x92: fixed stub error
inline constexpr uint8_t P14TLast = 0x92;
inline constexpr uint8_t Predict14 = 0x93;
inline constexpr uint8_t PredGradV7 = 0x94;
inline constexpr uint8_t Predict14SubGreen = 0x95;
inline constexpr uint8_t Predict14YCoCg = 0x96;
inline constexpr uint8_t ColorCacheP14 = 0x97;
inline constexpr uint8_t LZ77Rans = 0x9A;
inline constexpr uint8_t ContextRans = 0x9B;
inline constexpr uint8_t BlockPredictFirst = 0xA0;  // 0xA0..0xA2: fixed stub error
inline constexpr uint8_t BlockPredictLast = 0xA2;
inline constexpr uint8_t DctFirst = 0xD0;       // 0xD0, 0xD1 DC-only; 0xD2..0xDF full DCT
inline constexpr uint8_t DctLast = 0xDF;
inline constexpr uint8_t GradShortFirst = 0xE0;  // 0xE0..0xE4: fixed stub error
inline constexpr uint8_t GradShortLast = 0xE4;
inline constexpr uint8_t Hybrid = 0xFC;
inline constexpr uint8_t Tiled = 0xFE;          // fixed stub error
}  // namespace marker

namespace flags {
inline constexpr uint8_t Palette = 0x20;        // up to 32 colours
inline constexpr uint8_t Striped = 0x40;        // with version 6 only
inline constexpr uint8_t RawZlib = 0x80;        // raw RGB, zlib payload
inline constexpr uint8_t LegacyFilterFirst = 0x81;  // 0x81..0x87 legacy row filters
inline constexpr uint8_t LegacyFilterLast = 0x87;
inline constexpr uint8_t SubPalette = 0xC0;     // 16 x 16 tiles with small palettes
}  // namespace flags

// Size classes of encode_image, by pixel data size (width x height x 3).
inline constexpr uint64_t kSmallClassMax = 5ull << 20;     // 5 MiB
inline constexpr uint64_t kMediumClassMax = 150ull << 20;  // 150 MiB

}  // namespace qpx

// Byte-level pieces of the QPX file layouts shared by the whole-file decoder and the preview loader.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qpx/codec.h"
#include "qpx/stripe.h"

namespace qpx::app::qpx_layout {

inline constexpr size_t kContainerHeader = 20;
inline constexpr size_t kCompactHeader = 9;  // "VRW" 00, marker, width and height u16 BE
inline constexpr uint32_t kMaxSide = 65536;  // container and legacy sides: 1 to 65536
inline constexpr uint8_t kStripedVersion = 0x06;
inline constexpr uint8_t kStripedFlags = 0x40;
inline constexpr uint8_t kPaletteFlags = 0x20;     // decoded by the codec
inline constexpr uint8_t kSubPaletteFlags = 0xC0;  // decoded by the codec
inline constexpr uint8_t kRowSumFlag = 0x80;       // a short payload is rebuilt as running row sums
inline constexpr uint8_t kRansTag = 'A';
inline constexpr uint32_t kRansTotal = 4096;  // the sum of a rANS block's frequency table
inline constexpr uint8_t kRleRansTag = 'a';   // 'a', then a rANS block of a run-length stream
inline constexpr uint8_t kRleTag = 'R';       // a run-length stream
inline constexpr int kMaxHybridNesting = 8;   // Hybrid streams nest at most this deep, the outermost 1

// The marker bytes (offset 4) of the compact streams the viewer's readers look into.
namespace marker {
inline constexpr uint8_t Raw = 0x80;
inline constexpr uint8_t LeftDelta = 0x81;
inline constexpr uint8_t ColorDiff = 0x82;  // G and B as signed differences to R
inline constexpr uint8_t GreyFirst = 0x83;  // 0x83 to 0x86 read as mid-grey
inline constexpr uint8_t GreyLast = 0x86;
inline constexpr uint8_t RepeatRow = 0x87;
inline constexpr uint8_t LinearGrad = 0x88;
inline constexpr uint8_t SmoothGrad = 0x89;
inline constexpr uint8_t SmartDct = 0x8C;
inline constexpr uint8_t SmartBlocks = 0x8D;
inline constexpr uint8_t Solid = 0x8F;
inline constexpr uint8_t Lz77Rans = 0x9A;
inline constexpr uint8_t ContextRans = 0x9B;
inline constexpr uint8_t DcOnly = 0xD0;
inline constexpr uint8_t DcOnlyGrid = 0xD1;
inline constexpr uint8_t Hybrid = 0xFC;
}  // namespace marker

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ⌈a / b⌉ without overflow, b > 0.
template <std::unsigned_integral T>
constexpr T ceil_div(T a, T b) {
    return T(a / b + (a % b != 0));
}

// "VRW" and a zero byte.
inline bool is_vrw0(ByteSpan f) {
    return f.size() >= 4 && std::memcmp(f.data(), "VRW\0", 4) == 0;
}
inline bool is_legacy_vrw(ByteSpan f) {
    return f.size() >= 4 && std::memcmp(f.data(), "VRW", 3) == 0 && f[3] != 0;
}
inline bool is_qpxi(ByteSpan f) {
    return f.size() >= 4 && std::memcmp(f.data(), "QPXI", 4) == 0;
}

// Version 6 with flags 0x40, long enough for the stripe count and rows per stripe.
inline bool is_striped(ByteSpan f) {
    return is_vrw0(f) && f.size() >= kContainerHeader && f[4] == kStripedVersion && f[5] == kStripedFlags;
}

// A container (marker byte below 0x80) with its 20-byte header present.
inline bool is_container(ByteSpan f) {
    return is_vrw0(f) && f.size() >= kContainerHeader && f[4] < 0x80;
}

inline bool codec_reads_container(uint8_t flags) {
    return flags == kPaletteFlags || flags == kSubPaletteFlags;
}

inline bool side_ok(uint32_t v) {
    return v >= 1 && v <= kMaxSide;
}

// The rows of a striped directory: all its entries together, and the most one entry holds (the rows
// one stripe's inflate yields). The encoder's entries cover the picture's rows exactly once; entries
// whose rows add up to more than its height would make the readers inflate more than the picture.
struct StripeRows {
    uint64_t total = 0;
    uint32_t largest = 0;
};

inline StripeRows stripe_rows(const std::vector<StripeDirEntry>& entries) {
    StripeRows r;
    for (const StripeDirEntry& e : entries) {
        r.total += e.rows;
        r.largest = std::max<uint32_t>(r.largest, e.rows);
    }
    return r;
}

// What a stripe reader holds while stripes are read, besides the picture and its copy of the file: its
// directory, the largest stripe inflated whole with its one byte more, the row above that stripe and
// the row kept for the next one.
inline uint64_t stripe_reading_bytes(const StripeDecoder& dec, const StripeRows& rows) {
    const uint64_t row = uint64_t(dec.width()) * 3;
    return dec.entries().size() * sizeof(StripeDirEntry) + row * rows.largest + 1 + 2 * row;
}

// One RGB row of a short container payload rebuilt as running byte sums: the row's first byte is
// copied, every later byte k is byte k − 1 of the output plus decoded byte k (mod 256). Only the first
// `have` decoded bytes exist; the rest of the row stays 0.
inline void sum_row(const uint8_t* decoded, size_t have, uint8_t* out, size_t row_len) {
    if (have > row_len) have = row_len;
    for (size_t k = 0; k < have; ++k) out[k] = k == 0 ? decoded[0] : uint8_t(out[k - 1] + decoded[k]);
    std::memset(out + have, 0, row_len - have);
}

}  // namespace qpx::app::qpx_layout

// Byte-level helpers shared by every component: fixed-width loads and stores, checked 64-bit size
// arithmetic, and the one check every decoder makes before allocating its output.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "qpx/codec.h"
#include "qpx/stop_poll.h"

namespace qpx {

// ---- Loads: the caller has checked that the bytes exist. -------------------------------------------

inline uint16_t load_be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// ---- Stores: append to a growing buffer. ------------------------------------------------------------

inline void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void put_be16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void put_be32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
inline void put_le16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put_le32(Bytes& out, uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(v >> s));
}
inline void put_bytes(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Overwrite at a known offset (directories written after their payloads).
inline void set_be16(Bytes& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}
inline void set_le32(Bytes& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// ---- Checked 64-bit arithmetic. ---------------------------------------------------------------------

inline std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// W x H x 3, absent when it does not fit 64 bits.
inline std::optional<uint64_t> rgb_bytes(uint64_t width, uint64_t height) {
    auto n = checked_mul(width, height);
    return n ? checked_mul(*n, 3) : std::nullopt;
}

// Decimal text of a 128-bit product (messages that name a size beyond 64 bits).
std::string u128_to_string(unsigned __int128 v);

// The check every decoder makes before allocating W x H x 3 output bytes:
// "Image too large: {}x{} needs {} bytes, limit {}".
Status check_output_size(uint64_t width, uint64_t height, uint64_t limit);

// The codec entries' text for a failed allocation: "Out of memory: {} bytes for a {}x{} image", the
// bytes being W x H x 3.
Error out_of_memory_error(uint64_t width, uint64_t height);

// Allocates W x H x 3 zero bytes after check_output_size, zeroed a poll step at a time (resize_zeroed):
// stopped_error() once the poll says stop.
Result<Bytes> alloc_rgb(uint64_t width, uint64_t height, uint64_t limit, StopPoll& stop);

}  // namespace qpx

// Hand-built QPX streams for reader tests.
#pragma once

#include <initializer_list>
#include <string>

#include "bytes.h"
#include "deflate.h"
#include "qpx/codec.h"
#include "registry.h"

namespace qpx::test {

inline Bytes bytes_of(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(uint8_t(v));
    return b;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes zlib_of(const Bytes& data, int level = 6) { return zlib_compress(data, level).value(); }

// A compact stream: magic, marker, 16-bit big-endian sides, then `rest`.
inline Bytes compact_stream(uint8_t mark, uint16_t w, uint16_t h, const Bytes& rest = {}) {
    Bytes s(kMagic.begin(), kMagic.end());
    put_u8(s, mark);
    put_be16(s, w);
    put_be16(s, h);
    return cat(std::move(s), rest);
}

// A container stream with any version, flags, sides and payload-length field, then `payload`.
inline Bytes container_stream(uint8_t flags, uint32_t w, uint32_t h, uint32_t n, const Bytes& payload,
                              uint8_t version = 6) {
    Bytes s(kMagic.begin(), kMagic.end());
    put_u8(s, version);
    put_u8(s, flags);
    put_le32(s, w);
    put_le32(s, h);
    put_le32(s, n);
    put_le16(s, 0);
    return cat(std::move(s), payload);
}

// A container whose length field matches its payload.
inline Bytes container_with(uint8_t flags, uint32_t w, uint32_t h, const Bytes& payload) {
    return container_stream(flags, w, h, uint32_t(payload.size()), payload);
}

}  // namespace qpx::test

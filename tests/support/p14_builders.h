// Hand-built streams of the Predict14 layout (markers 0x93 to 0x96) for reader tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "stream_builders.h"

namespace qpx::test {

// int16 values as little-endian bytes.
inline Bytes le16_of(const std::vector<int>& values) {
    Bytes b;
    for (int v : values) put_le16(b, uint16_t(int16_t(v)));
    return b;
}

// Header, the mode count and modes, then `zlib_payload` as it is.
inline Bytes p14_stream_raw(uint8_t mark, uint16_t w, uint16_t h, const Bytes& modes, const Bytes& zlib_payload,
                            int mode_count = -1) {
    Bytes rest;
    put_be16(rest, uint16_t(mode_count < 0 ? int(modes.size()) : mode_count));
    put_bytes(rest, modes);
    put_bytes(rest, zlib_payload);
    return compact_stream(mark, w, h, rest);
}

// The same with the residuals deflated.
inline Bytes p14_stream(uint8_t mark, uint16_t w, uint16_t h, const Bytes& modes, const std::vector<int>& residuals) {
    return p14_stream_raw(mark, w, h, modes, zlib_of(le16_of(residuals)));
}

}  // namespace qpx::test

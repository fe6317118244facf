// Hand-built QPX streams for reader tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "bytes.h"
#include "deflate.h"
#include "qpx/codec.h"
#include "qpx/stripe.h"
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

// Bits of a deflate stream, least significant first; Huffman codes go most significant bit first.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    void bit(int b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() = uint8_t(bytes.back() | (b << used++));
    }
    void value(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bit(int(v >> i) & 1);
    }
    void code(uint32_t c, int n) {
        for (int i = n - 1; i >= 0; --i) bit(int(c >> i) & 1);
    }
};

// A zlib stream of `head` followed by `n` bytes of `value`, made without compressing them: one block
// of fixed codes, the head and one `value` as literals, then matches of 258 bytes at distance 1 (13
// bits each), so a stream that inflates to gigabytes takes megabytes and milliseconds to build.
inline Bytes zlib_of_run(const Bytes& head, uint8_t value, uint64_t n) {
    BitWriter w;
    w.value(1, 1);  // the final block
    w.value(1, 2);  // of fixed codes
    auto literal = [&](uint8_t v) {
        if (v < 144) w.code(0x30 + v, 8);
        else w.code(0x190 + (v - 144), 9);
    };
    for (uint8_t v : head) literal(v);
    uint64_t made = 0;
    if (n > 0) {
        literal(value);
        made = 1;
    }
    for (; n - made >= 258; made += 258) {
        w.code(0xC0 + (285 - 280), 8);  // length 258
        w.code(0, 5);                   // distance 1
    }
    for (; made < n; ++made) literal(value);
    w.code(0, 7);  // end of block
    // Adler-32 of the head, then of the run: a gains n × value, b gains n × a + value × n(n + 1) / 2.
    constexpr uint64_t kMod = 65521;
    uint64_t a = 1, b = 0;
    for (uint8_t v : head) {
        a = (a + v) % kMod;
        b = (b + a) % kMod;
    }
    const unsigned __int128 run = n, triangle = run * (run + 1) / 2;
    b = uint64_t((b + run % kMod * a + triangle % kMod * value) % kMod);
    a = uint64_t((a + run % kMod * value) % kMod);
    Bytes z;
    z.reserve(w.bytes.size() + 6);
    put_u8(z, 0x78);
    put_u8(z, 0x01);
    put_bytes(z, w.bytes);
    put_be32(z, uint32_t(b << 16 | a));
    return z;
}

// A rANS block ('A') with the given symbols and table C, `count` symbols coded, the renormalisation
// bytes and the final state; the table need not be one a writer makes.
inline Bytes rans_block(const Bytes& symbols, const std::vector<uint32_t>& cumul, uint32_t count,
                        const Bytes& renorm, uint32_t state) {
    Bytes b{'A'};
    put_be32(b, count);
    put_be16(b, uint16_t(symbols.size()));
    put_bytes(b, symbols);
    for (uint32_t c : cumul) put_be32(b, c);
    put_bytes(b, renorm);
    put_be32(b, state);
    return b;
}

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

// A striped stream (version 6, flags 0x40) with the directory given as it is, then `data`; entry offsets
// count from the start of the stream.
inline Bytes striped_stream(uint32_t w, uint32_t h, const std::vector<StripeDirEntry>& entries, const Bytes& data) {
    Bytes s = container_stream(0x40, w, h, 0, {});
    s.resize(18);
    put_be16(s, uint16_t(entries.size()));
    put_be16(s, 256);
    for (const StripeDirEntry& e : entries) {
        put_le32(s, e.offset);
        put_le32(s, e.length);
        put_le32(s, e.first_row);
        put_le16(s, e.rows);
    }
    put_le16(s, 0);
    return cat(std::move(s), data);
}

// A Hybrid stream: header, the embedded stream's length and bytes, the block bitmap, then `tail`
// (the zlib stream of corrections, or anything).
inline Bytes hybrid_stream(uint16_t w, uint16_t h, const Bytes& embedded, const Bytes& bitmap, const Bytes& tail = {}) {
    Bytes rest;
    put_le32(rest, uint32_t(embedded.size()));
    rest = cat(cat(cat(std::move(rest), embedded), bitmap), tail);
    return compact_stream(0xFC, w, h, rest);
}

// A PNGFilter stream: one filter type per row, then the zlib stream of the filtered bytes.
inline Bytes png_filter_stream(uint16_t w, uint16_t h, const Bytes& types, const Bytes& filtered) {
    return compact_stream(0x8B, w, h, cat(cat(bytes_of({0}), types), zlib_of(filtered)));
}

// A SmartDCT stream: byte 9, the block grid, then the zlib stream of `records`.
inline Bytes smart_dct_stream(uint16_t w, uint16_t h, uint16_t bw, uint16_t bh, const Bytes& records) {
    Bytes rest = bytes_of({0});
    put_be16(rest, bw);
    put_be16(rest, bh);
    return compact_stream(0x8C, w, h, cat(std::move(rest), zlib_of(records)));
}

// One SmartDCT block record: header byte, the Y, Co and Cg DC values, then (Y, Co, Cg) triplets of
// stored bytes (value + 128).
inline Bytes smart_dct_record(uint8_t header, int32_t y_dc, int32_t co_dc, int32_t cg_dc,
                              std::initializer_list<int> triplet_bytes = {}) {
    Bytes r = bytes_of({header});
    for (int32_t v : {y_dc, co_dc, cg_dc}) put_le32(r, uint32_t(v));
    return cat(std::move(r), bytes_of(triplet_bytes));
}

// A compact raw stream (marker 0x80) of the given pixels, a base image every build can read.
inline Bytes raw_stream(uint16_t w, uint16_t h, const Bytes& pixels) { return compact_stream(0x80, w, h, zlib_of(pixels)); }

}  // namespace qpx::test

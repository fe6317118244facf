// Palette container: writer and reader, and the index packing shared with the sub-palette tiles.
#include "palette.h"

#include <algorithm>
#include <array>
#include <bit>

#include "bytes.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

// Turns RGB pixels into a palette stream and back. The encoder scans the pixels once, building the
// colour table and one index per pixel together, then writes header, table and the compressed
// packed indices. The decoder checks the header's numbers before it inflates or allocates, then
// paints each pixel through a lookup table. Writer, reader and memory estimate all derive the
// index width from the colour count with index_bits, so a change there changes the format.
uint32_t rgb_key(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

}  // namespace

// The guard matters for 0, where n - 1 would wrap to 64 one-bits, and for 1, where the width would
// be 0. Five colours give bit_width(4) = 3.
unsigned index_bits(uint64_t n) { return n < 2 ? 1 : unsigned(std::bit_width(n - 1)); }

Bytes pack_indices(std::span<const uint8_t> indices, unsigned b) {
    Bytes out(size_t((uint64_t(indices.size()) * b + 7) / 8), 0);
    uint64_t bit = 0;
    for (const uint8_t v : indices) {
        const uint64_t byte = bit / 8;
        const unsigned shift = unsigned(bit % 8);
        // The mask keeps an oversized value out of its neighbours' bits. With b = 5 and shift 6,
        // index 19 becomes 0x4C0: 0xC0 goes into this byte and 0x04 into the next.
        const unsigned wide = (unsigned(v) & ((1u << b) - 1)) << shift;  // up to 15 bits
        out[byte] |= uint8_t(wide);
        if (shift + b > 8) out[byte + 1] |= uint8_t(wide >> 8);
        bit += b;
    }
    return out;
}

uint8_t unpack_index(ByteSpan packed, uint64_t i, unsigned b) {
    const uint64_t bit = i * b;
    const uint64_t byte = bit / 8;
    const unsigned shift = unsigned(bit % 8);
    unsigned v = byte < packed.size() ? packed[byte] : 0;
    if (shift + b > 8 && byte + 1 < packed.size()) v |= unsigned(packed[byte + 1]) << 8;
    return uint8_t((v >> shift) & ((1u << b) - 1));
}

std::optional<EncodeResult> encode_palette(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget) {
    if (width == 0 || height == 0 || width > kMaxContainerSide || height > kMaxContainerSide) return std::nullopt;
    const uint64_t count = uint64_t(width) * height;
    if (pixels.size() != count * 3) return std::nullopt;

    std::vector<uint32_t> keys;  // the colours as 0xRRGGBB, in order of first appearance
    Bytes indices(size_t(count), 0);
    uint32_t last_key = 0xFFFFFFFF;  // no colour has this key
    uint8_t last_index = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t key = rgb_key(pixels.data() + i * 3);
        // A run of one colour skips the linear search of the table.
        if (key != last_key) {
            const size_t k = size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
            if (k == keys.size()) {
                // Tested only for a colour not yet in the table, so exactly 32 colours pass and
                // the 33rd ends the attempt.
                if (keys.size() == kMaxPaletteColors) return std::nullopt;
                keys.push_back(key);
            }
            last_key = key;
            last_index = uint8_t(k);
        }
        indices[i] = last_index;
    }

    Bytes out = write_container_header(flags::Palette, width, height, uint32_t(keys.size()));
    method::Palette m;
    for (const uint32_t key : keys) {
        const std::array<uint8_t, 3> c = {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
        put_bytes(out, c);
        m.colors.push_back(c);
    }
    // The first test keeps the unsigned subtraction from wrapping. Three colours take 20 + 9 = 29
    // bytes, so a budget of 29 already fails.
    if (budget <= out.size() ||
        !zlib_compress_append(out, pack_indices(indices, index_bits(keys.size())), 9, budget - out.size()))
        return std::nullopt;
    m.indices = std::move(indices);
    return make_encode_result(std::move(out), std::move(m), pixels.size());
}

Result<DecodedImage> decode_palette(ByteSpan stream, const DecodeContext& ctx) {
    const uint32_t w = load_le32(stream.data() + 6);
    const uint32_t h = load_le32(stream.data() + 10);
    const uint32_t n = load_le32(stream.data() + 14);
    const uint64_t table = uint64_t(n) * 3;
    // Needs a stream at least as long as the header, or this subtraction wraps.
    const uint64_t have = stream.size() - kContainerHeaderSize;
    if (have < table) return Error{strf("Palette truncated: {} colors need {}B, have {}", n, table, have)};
    if (n > kMaxReadPaletteColors)
        return Error{strf("Palette: {} colors, at most {} can be read", n, kMaxReadPaletteColors)};
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();

    const uint64_t count = uint64_t(w) * h;
    const unsigned b = index_bits(n);
    const ByteSpan colors = stream.subspan(kContainerHeaderSize, size_t(table));
    auto z = zlib_inflate_view(stream.subspan(size_t(kContainerHeaderSize + table)), (count * b + 7) / 8,
                               ZlibOutput::Growing, &ctx.stop);
    if (!z) return z.err("Palette zlib: ");
    const ByteSpan packed = z->data();

    // Every index of b bits has a colour here; those of n or more stay black.
    std::array<uint8_t, 3 * (kMaxReadPaletteColors + 1)> lookup{};
    // Fits only because n was limited above: 128 colours fill 384 of the 387 bytes. With n = 5,
    // indices 5 to 7 land on zero entries.
    std::copy(colors.begin(), colors.end(), lookup.begin());
    auto zeroed = zeroed_bytes(size_t(count * 3), ctx.stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    // Indices whose bits all lie in the packed bytes are read in one pass; after them, an index that
    // starts in the last byte reads its missing bits as 0, and the rest of the image stays black.
    const uint64_t whole = std::min<uint64_t>(count, uint64_t(packed.size()) * 8 / b);
    IndexReader reader(packed.data(), b);
    uint8_t* px = out.data();
    auto painted =
        for_each_row(whole * 3, kStopPollStep / 3 * 3, ctx.stop, [&](uint64_t start, uint64_t end) {
            for (uint64_t i = start; i < end; i += 3, px += 3)
                std::copy_n(lookup.data() + 3 * size_t(reader.next()), 3, px);
        });
    if (!painted) return painted.err();
    // With b = 3, 10 pixels and 2 packed bytes, whole is 5. Index 5 starts at bit 15 and has one
    // real bit; index 6 would start in byte 2, so the loop ends.
    for (uint64_t i = whole; i < count && i * b / 8 < packed.size(); ++i)
        std::copy_n(lookup.data() + 3 * size_t(unpack_index(packed, i, b)), 3, out.data() + i * 3);
    return DecodedImage{std::move(out), w, h, method::RawZlib{}};
}

DecodeMemory palette_memory(ByteSpan stream) {
    const uint32_t w = load_le32(stream.data() + 6);
    const uint32_t h = load_le32(stream.data() + 10);
    const uint32_t n = load_le32(stream.data() + 14);
    const uint64_t table = uint64_t(n) * 3;
    // The same two conditions make decode_palette fail before it allocates anything.
    if (stream.size() - kContainerHeaderSize < table || n > kMaxReadPaletteColors) return {};
    const uint64_t count = uint64_t(w) * h;
    // Must stay equal to the decoder's inflate limit: 1000 pixels of 5 colours need 375 bytes.
    const uint64_t packed = (count * index_bits(n) + 7) / 8;
    return picture_and(w, h, inflate_room(packed, stream.size() - kContainerHeaderSize - table));
}

}  // namespace qpx

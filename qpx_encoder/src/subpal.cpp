// Sub-palette container: the tile gate, the writer and the reader.
#include "subpal.h"

#include <algorithm>

#include "bytes.h"
#include "deflate.h"
#include "framing.h"
#include "palette.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

// Packs an RGB image as 16 x 16 tiles, each stored with its own small colour list or as raw
// pixels, and unpacks such a stream again. Both directions and the memory estimate use the same
// TileGrid, so tile order, edge sizes and byte offsets agree without being stored. The encoder
// runs a gate over the tiles, then scans each tile again to write its record, deflates all records
// together and patches the length into the header last. The decoder inflates under a size bound,
// replays the records in tile order and compares the header's tile counts at the end.
constexpr uint32_t kTileColorLimit = 16;  // more colours than this make a raw tile
constexpr size_t kPayloadLengthAt = 14;   // the container header's payload-length field

// One tile's place in the image.
struct Tile {
    uint32_t x, y, w, h;
    uint64_t pixels() const { return uint64_t(w) * h; }
};

// The counts round up: a width of 100 gives (100 + 15) / 16 = 7 tiles across. A zero side gives
// count() == 0, so a loop below count() never reaches the division in tile().
struct TileGrid {
    uint32_t width, height;
    uint64_t across, down;

    TileGrid(uint32_t w, uint32_t h)
        : width(w), height(h), across((uint64_t(w) + kSubpalTile - 1) / kSubpalTile),
          down((uint64_t(h) + kSubpalTile - 1) / kSubpalTile) {}
    uint64_t count() const { return across * down; }
    // Needs t below count(). With width 100 and 7 tiles across, tile 13 starts at x = 13 % 7 * 16
    // = 96, y = 13 / 7 * 16 = 16 and is min(16, 100 - 96) = 4 pixels wide.
    Tile tile(uint64_t t) const {
        const uint32_t x = uint32_t(t % across * kSubpalTile), y = uint32_t(t / across * kSubpalTile);
        return {x, y, std::min(kSubpalTile, width - x), std::min(kSubpalTile, height - y)};
    }
    // Byte offset of pixel (x, y) inside `tile` in the image.
    uint64_t at(const Tile& tile, uint32_t x, uint32_t y) const {
        // The row is widened before the multiplication because the byte offset can pass 32 bits in
        // a large image.
        return ((uint64_t(tile.y) + y) * width + tile.x + x) * 3;
    }
};

// Red lands in bits 16 to 23; encode_subpal takes the key apart with the same shifts when it
// writes the colour list.
uint32_t rgb_key(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

// Numbers the tile's colours in order of first appearance, writing each pixel's number to `indices`
// (when given). Stops at the first colour beyond kTileColorLimit; returns the colours numbered, so a
// result above the limit means a raw tile.
size_t scan_tile(ByteSpan pixels, const TileGrid& g, const Tile& tile, std::vector<uint32_t>& keys,
                 uint8_t* indices) {
    keys.clear();
    size_t i = 0;
    for (uint32_t y = 0; y < tile.h; ++y)
        for (uint32_t x = 0; x < tile.w; ++x, ++i) {
            const uint32_t key = rgb_key(pixels.data() + g.at(tile, x, y));
            // A miss gives k == keys.size(), which is the number the new colour has once it is
            // pushed.
            const size_t k = size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
            if (k == keys.size()) {
                keys.push_back(key);
                if (keys.size() > kTileColorLimit) return keys.size();
            }
            // i runs without gaps, so a tile 4 pixels wide and 16 high fills the first 64 entries.
            // After an early return the array is only partly written and must not be packed.
            if (indices) indices[i] = uint8_t(k);
        }
    return keys.size();
}

bool is_palette_tile(size_t colors) { return colors >= 2 && colors <= kTileColorLimit; }

// At least floor(2T/5) tiles hold 2 to 16 colours; decided as soon as the count settles it.
bool gate_passes(ByteSpan pixels, const TileGrid& g) {
    const uint64_t total = g.count();
    // Rounds down: 100 tiles need 40 fitting ones, 7 need 2, and 1 or 2 tiles need none, so such
    // small images pass without a scan.
    const uint64_t threshold = 2 * total / 5;
    std::vector<uint32_t> keys;
    uint64_t fitting = 0;
    for (uint64_t t = 0; t < total; ++t) {
        if (fitting >= threshold) return true;
        // Tile t is not scanned yet, so total - t still counts it. With 100 tiles and none
        // fitting, this gives up at t = 61, where 0 + 39 < 40.
        if (fitting + (total - t) < threshold) return false;
        if (is_palette_tile(scan_tile(pixels, g, g.tile(t), keys, nullptr))) ++fitting;
    }
    return fitting >= threshold;
}

// A short tile stream fails where it ends.
Error ends_in(uint64_t tile) { return Error{strf("SubPalette: tile stream ends in tile {}", tile)}; }

}  // namespace

Bytes write_subpal_header(uint32_t width, uint32_t height, uint16_t palette_tiles, uint16_t raw_tiles,
                          uint32_t payload_length) {
    Bytes out = write_container_header(flags::SubPalette, width, height, payload_length);
    put_u8(out, uint8_t(kSubpalTile));
    put_u8(out, uint8_t(kSubpalTile));
    put_le16(out, palette_tiles);
    put_le16(out, raw_tiles);
    return out;
}

std::optional<EncodeResult> encode_subpal(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget) {
    if (width == 0 || height == 0 || width > kMaxContainerSide || height > kMaxContainerSide) return std::nullopt;
    if (pixels.size() != uint64_t(width) * height * 3) return std::nullopt;
    const TileGrid g(width, height);
    if (!gate_passes(pixels, g)) return std::nullopt;

    Bytes records;
    records.reserve(pixels.size() + pixels.size() / 256 + 16);
    std::vector<uint32_t> keys;
    uint8_t indices[kSubpalTile * kSubpalTile];
    uint64_t palette_tiles = 0, raw_tiles = 0;
    for (uint64_t t = 0; t < g.count(); ++t) {
        const Tile tile = g.tile(t);
        // The gate kept only a count and may have stopped early, so each tile is scanned again,
        // this time filling keys and indices for the record.
        if (is_palette_tile(scan_tile(pixels, g, tile, keys, indices))) {
            ++palette_tiles;
            put_u8(records, 1);
            put_u8(records, uint8_t(keys.size()));
            for (const uint32_t key : keys) {
                put_u8(records, uint8_t(key >> 16));
                put_u8(records, uint8_t(key >> 8));
                put_u8(records, uint8_t(key));
            }
            // Five colours take 3 bits per index, so a full tile packs into 256 * 3 / 8 = 96 bytes
            // and its record is 2 + 15 + 96 = 113 bytes, against 769 raw.
            put_bytes(records, pack_indices(std::span(indices, size_t(tile.pixels())), index_bits(keys.size())));
        } else {
            ++raw_tiles;
            put_u8(records, 0);
            for (uint32_t y = 0; y < tile.h; ++y)
                put_bytes(records, pixels.subspan(size_t(g.at(tile, 0, y)), size_t(tile.w) * 3));
        }
    }
    // The header holds 16-bit counts and a 32-bit length; the reader checks both exactly.
    if (palette_tiles > 0xFFFF || raw_tiles > 0xFFFF) return std::nullopt;
    // The payload length field holds 32 bits; it is filled in once the payload is there.
    Bytes out = write_subpal_header(width, height, uint16_t(palette_tiles), uint16_t(raw_tiles), 0);
    // Must come before the subtraction below, which is unsigned and would wrap for a budget
    // smaller than the header.
    if (budget <= out.size()) return std::nullopt;
    // The cap keeps the compressed length within the 32-bit header field, whatever the budget.
    const uint64_t room = std::min<uint64_t>(budget - out.size(), 0xFFFFFFFFu);
    if (!zlib_compress_append(out, records, 9, room)) return std::nullopt;
    set_le32(out, kPayloadLengthAt, uint32_t(out.size() - kSubpalHeaderSize));
    return make_encode_result(std::move(out), method::Palette{}, pixels.size());
}

Result<DecodedImage> decode_subpal(ByteSpan stream, const DecodeContext& ctx) {
    const uint32_t w = load_le32(stream.data() + 6);
    const uint32_t h = load_le32(stream.data() + 10);
    const uint32_t n = load_le32(stream.data() + 14);
    // Summed in 64 bits, so a length near 4 GiB cannot wrap to a small need. Bytes beyond need are
    // ignored, as only n bytes are handed to the inflater.
    const uint64_t need = uint64_t(kSubpalHeaderSize) + n;
    if (stream.size() < need) return Error{strf("SubPalette: truncated: need {} bytes, have {}", need, stream.size())};
    if (stream[20] != kSubpalTile || stream[21] != kSubpalTile)
        return Error{strf("SubPalette: tile size {}x{}, expected 16x16", stream[20], stream[21])};
    const uint16_t palette_tiles = load_le16(stream.data() + 22);
    const uint16_t raw_tiles = load_le16(stream.data() + 24);
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();

    // No valid tile stream is longer than this: a raw record is 1 + 3p bytes, a palette record at
    // most 2 + 48 + p/2 (rounded up), for a tile of p pixels. One byte more tells a longer one.
    const TileGrid g(w, h);
    // A single full tile gives 256 * 3 + 51 = 819 bytes, above both its raw record (769) and its
    // longest palette record (2 + 48 + 128 = 178).
    const uint64_t bound = uint64_t(w) * h * 3 + g.count() * 51;
    auto z = zlib_inflate_view(stream.subspan(kSubpalHeaderSize, n), bound, ZlibOutput::Growing, &ctx.stop);
    if (!z) return z.err("SubPalette: zlib: ");
    const ByteSpan in = z->data();

    auto zeroed = zeroed_bytes(size_t(uint64_t(w) * h * 3), ctx.stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    uint64_t pos = 0, found_palette = 0, found_raw = 0;
    for (uint64_t t = 0; t < g.count(); ++t) {
        const Tile tile = g.tile(t);
        if (ctx.stop(tile.pixels() * 3)) return stopped_error();
        if (pos >= in.size()) return ends_in(t);
        const uint8_t type = in[size_t(pos++)];
        if (type == 0) {
            const uint64_t row = uint64_t(tile.w) * 3;
            // pos never passes in.size(), so the subtraction cannot wrap; comparing with what is
            // left also avoids adding an untested length to pos.
            if (in.size() - pos < row * tile.h) return ends_in(t);
            for (uint32_t y = 0; y < tile.h; ++y, pos += row)
                std::copy_n(in.data() + pos, row, out.data() + g.at(tile, 0, y));
            ++found_raw;
        } else if (type == 1) {
            if (pos >= in.size()) return ends_in(t);
            const unsigned c = in[size_t(pos++)];
            // Checked before c is used: the upper limit keeps indices to 4 bits, which the size
            // bound above relies on.
            if (c < 2 || c > kTileColorLimit) return Error{strf("SubPalette: tile {}: {} colors", t, c)};
            const unsigned b = index_bits(c);
            const uint64_t packed_len = (tile.pixels() * b + 7) / 8;
            // Covers the colour list and the packed indices at once, so both subspans below lie
            // inside the stream.
            if (in.size() - pos < 3 * c + packed_len) return ends_in(t);
            const ByteSpan colors = in.subspan(size_t(pos), 3 * c);
            const ByteSpan packed = in.subspan(size_t(pos + 3 * c), size_t(packed_len));
            IndexReader reader(packed.data(), b);
            for (uint32_t y = 0; y < tile.h; ++y) {
                uint8_t* px = out.data() + g.at(tile, 0, y);
                for (uint32_t x = 0; x < tile.w; ++x, px += 3) {
                    const uint8_t k = reader.next();
                    // Needed when c is not a power of two: with 5 colours the 3-bit indices can
                    // also be 5, 6 or 7, which would read past the colour list.
                    if (k >= c) return Error{strf("SubPalette: tile {}: index {} not below {} colors", t, k, c)};
                    std::copy_n(colors.data() + k * 3, 3, px);
                }
            }
            // packed_len is in whole bytes, so padding bits are skipped: 5 pixels at 3 bits are 15
            // bits and take 2 bytes.
            pos += 3 * c + packed_len;
            ++found_palette;
        } else {
            return Error{strf("SubPalette: tile {}: record type {}", t, type)};
        }
    }
    if (pos != z->total())
        return Error{strf("SubPalette: {} bytes after the last tile",
                          inflated_length_text(z->total() - pos, bound - pos))};
    // The header's counts size nothing and steer no loop; they are only compared with what the
    // records turned out to hold.
    if (found_palette != palette_tiles || found_raw != raw_tiles)
        return Error{strf("SubPalette: header counts {} palette and {} raw tiles, stream holds {} and {}",
                          palette_tiles, raw_tiles, found_palette, found_raw)};
    return DecodedImage{std::move(out), w, h, method::RawZlib{}};
}

// Returns an empty estimate for the truncated or wrongly tiled streams that decode_subpal refuses
// before it allocates. The bound must stay the same as the one there, or the estimate no longer
// matches what the reader may inflate.
DecodeMemory subpal_memory(ByteSpan stream) {
    const uint32_t w = load_le32(stream.data() + 6);
    const uint32_t h = load_le32(stream.data() + 10);
    const uint32_t n = load_le32(stream.data() + 14);
    if (stream.size() < uint64_t(kSubpalHeaderSize) + n || stream[20] != kSubpalTile ||
        stream[21] != kSubpalTile)
        return {};
    const TileGrid g(w, h);
    const uint64_t bound = uint64_t(w) * h * 3 + g.count() * 51;
    return picture_and(w, h, inflate_room(bound, n));
}

}  // namespace qpx

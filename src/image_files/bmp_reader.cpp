// The BMP reader.
#include "image_files/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "image_files/sampling.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

constexpr size_t kFileHeader = 14;

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

enum Compression : uint32_t { kNone = 0, kRle8 = 1, kRle4 = 2, kMasks = 3, kAlphaMasks = 6 };

// One channel's bit mask: where its bits lie and how many there are.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static Channel of(uint32_t mask) {
        return {mask, mask ? std::countr_zero(mask) : 0, std::popcount(mask)};
    }
    bool contiguous() const { return mask == 0 || (mask >> shift) == (uint32_t(uint64_t(1) << bits) - 1); }
    uint8_t read(uint32_t px) const {
        if (bits == 0) return 0;
        const uint32_t v = (px & mask) >> shift;
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return uint8_t((v * 255 + max / 2) / max);
    }
};

struct Layout {
    uint32_t width = 0, height = 0;
    bool bottom_up = true;
    uint16_t bits = 0;
    uint32_t compression = kNone;
    std::array<Channel, 4> masks{};               // R, G, B, A
    std::vector<std::array<uint8_t, 3>> palette;  // R, G, B
    uint32_t pixel_offset = 0;
    bool has_alpha() const { return masks[3].mask != 0; }
};

Result<Layout> read_layout(ByteSpan b) {
    if (b.size() < kFileHeader + 4) return Error{"header truncated"};
    const uint32_t dib = le32(&b[14]);
    if (dib != 12 && dib != 40 && dib != 52 && dib != 56 && dib != 108 && dib != 124)
        return Error{strf("unsupported header size {}", dib)};
    if (b.size() < kFileHeader + dib) return Error{"header truncated"};
    Layout l;
    l.pixel_offset = le32(&b[10]);
    int64_t w = 0, h = 0;
    if (dib == 12) {
        w = le16(&b[18]);
        h = le16(&b[20]);
        l.bits = le16(&b[24]);
    } else {
        w = int32_t(le32(&b[18]));
        h = int32_t(le32(&b[22]));
        l.bits = le16(&b[28]);
        l.compression = le32(&b[30]);
    }
    if (w <= 0 || h == 0) return Error{strf("invalid dimensions {}x{}", w, h)};
    l.width = uint32_t(w);
    l.bottom_up = h > 0;
    l.height = uint32_t(h > 0 ? h : -h);

    const uint16_t bits = l.bits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Error{strf("unsupported bit depth {}", bits)};
    const uint32_t c = l.compression;
    const bool fits = c == kNone || (c == kRle8 && bits == 8) || (c == kRle4 && bits == 4) ||
                      ((c == kMasks || c == kAlphaMasks) && (bits == 16 || bits == 32));
    if (!fits) return Error{strf("unsupported compression {} at {} bits", c, bits)};

    size_t after = kFileHeader + dib;
    if (c == kMasks || c == kAlphaMasks) {
        const size_t count = c == kAlphaMasks ? 4 : 3;
        const size_t at = kFileHeader + 40;
        const size_t in_header = dib >= 56 ? 4 : dib >= 52 ? 3 : 0;
        if (in_header < count) {
            if (b.size() < at + 4 * count) return Error{"header truncated"};
            after = at + 4 * count;
        }
        for (size_t i = 0; i < std::max(count, in_header); ++i)
            l.masks[i] = Channel::of(le32(&b[at + 4 * i]));
    } else if (bits == 16) {
        l.masks = {Channel::of(0x7C00), Channel::of(0x03E0), Channel::of(0x001F), Channel{}};
    } else if (bits == 32) {
        l.masks = {Channel::of(0xFF0000), Channel::of(0xFF00), Channel::of(0xFF), Channel{}};
    }
    for (const Channel& m : l.masks)
        if (!m.contiguous()) return Error{"invalid bit masks"};
    if ((bits == 16 || bits == 32) && (!l.masks[0].mask || !l.masks[1].mask || !l.masks[2].mask))
        return Error{"invalid bit masks"};

    if (bits <= 8) {
        const uint32_t full = 1u << bits;
        const uint32_t used = dib == 12 ? full : le32(&b[46]);
        const size_t count = used == 0 ? full : std::min(used, full);
        const size_t entry = dib == 12 ? 3 : 4;
        if (b.size() < after + count * entry) return Error{"palette truncated"};
        l.palette.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = &b[after + i * entry];
            l.palette[i] = {e[2], e[1], e[0]};
        }
    }
    return l;
}

// Writes palette entry `index` (black beyond the palette) as pixel x of `row`.
void put_index(const Layout& l, uint8_t* row, size_t c, uint32_t x, uint32_t index) {
    uint8_t* p = row + size_t(x) * c;
    if (index < l.palette.size()) {
        p[0] = l.palette[index][0], p[1] = l.palette[index][1], p[2] = l.palette[index][2];
    } else {
        p[0] = p[1] = p[2] = 0;
    }
}

// Each row counts its pixels' bytes on `stop` (when given) before it is read.
Status decode_rows(const Layout& l, ByteSpan b, Bytes& out, size_t c, StopPoll* stop) {
    const uint64_t stride = (uint64_t(l.width) * l.bits + 31) / 32 * 4;
    for (uint32_t r = 0; r < l.height; ++r) {
        if (stop != nullptr && (*stop)(uint64_t(l.width) * c)) return stopped_error();
        const uint8_t* src = b.data() + l.pixel_offset + r * stride;
        const uint32_t y = l.bottom_up ? l.height - 1 - r : r;
        uint8_t* row = out.data() + size_t(y) * l.width * c;
        for (uint32_t x = 0; x < l.width; ++x) {
            uint8_t* p = row + size_t(x) * c;
            switch (l.bits) {
                case 24:
                    p[0] = src[3 * x + 2], p[1] = src[3 * x + 1], p[2] = src[3 * x];
                    break;
                case 16:
                case 32: {
                    const uint32_t px = l.bits == 16 ? le16(src + 2 * size_t(x)) : le32(src + 4 * size_t(x));
                    for (size_t k = 0; k < c; ++k) p[k] = l.masks[k].read(px);
                    break;
                }
                default: {  // 1, 2, 4, 8 bits: indices packed from the high bits of each byte
                    const uint64_t bit = uint64_t(x) * l.bits;
                    const uint32_t index = (src[bit / 8] >> (8 - l.bits - bit % 8)) & ((1u << l.bits) - 1);
                    put_index(l, row, c, x, index);
                    break;
                }
            }
            if (c == 4 && l.bits <= 24) p[3] = 255;
        }
    }
    return {};
}

// RLE8 and RLE4: pairs (count, value) run a value (RLE4: two indices alternating); (0, 0) ends a row,
// (0, 1) the picture, (0, 2, dx, dy) moves, (0, n) is followed by n literal indices padded to a 2-byte
// boundary. Each run of pixels goes to `run(x, r, n, index)` (r counting rows in file order, index(i)
// the run's i-th index), also outside the picture. An end-of-bitmap mark may come early (the rest stays
// background). Data that ends without one is a whole picture when the position has passed the last
// pixel: x at or past the width on the last row in file order, or a row at or past the height (after an
// end of row or a move); data that ends before that fails. Each pair counts its bytes and pixels on
// `stop` (when given): stopped_error() once it says stop.
template <class Run>
Status walk_rle(const Layout& l, ByteSpan b, StopPoll* stop, Run run) {
    const bool four = l.compression == kRle4;
    size_t pos = l.pixel_offset;
    uint64_t x = 0, r = 0;
    while (pos + 2 <= b.size()) {
        const uint8_t n = b[pos], v = b[pos + 1];
        pos += 2;
        if (stop != nullptr && (*stop)(2 + uint64_t(n > 0 ? n : v))) return stopped_error();
        if (n > 0) {
            run(x, r, n, [&](uint32_t i) -> uint32_t { return four ? (i % 2 ? v & 15 : v >> 4) : v; });
            x += n;
        } else if (v == 0) {
            x = 0, ++r;
        } else if (v == 1) {
            return {};
        } else if (v == 2) {
            if (pos + 2 > b.size()) break;
            x += b[pos], r += b[pos + 1];
            pos += 2;
        } else {
            const size_t bytes = four ? (size_t(v) + 1) / 2 : v;
            if (pos + bytes > b.size()) break;
            const uint8_t* lit = b.data() + pos;
            run(x, r, v, [&](uint32_t i) -> uint32_t {
                return four ? (i % 2 ? lit[i / 2] & 15 : lit[i / 2] >> 4) : lit[i];
            });
            x += v;
            pos += (bytes + 1) / 2 * 2;
        }
    }
    if (r >= l.height || (r + 1 == l.height && x >= l.width)) return {};
    return Error{"RLE data ends before the end of the bitmap"};
}

// The image row of row r in file order.
uint64_t image_row(const Layout& l, uint64_t r) {
    return l.bottom_up ? l.height - 1 - r : r;
}

Status decode_rle(const Layout& l, ByteSpan b, Bytes& out, size_t c, StopPoll* stop) {
    return walk_rle(l, b, stop, [&](uint64_t x, uint64_t r, uint32_t n, auto index) {
        if (r >= l.height) return;
        uint8_t* row = out.data() + size_t(image_row(l, r)) * l.width * c;
        for (uint32_t i = 0; i < n && x + i < l.width; ++i) put_index(l, row, c, uint32_t(x + i), index(i));
    });
}

}  // namespace

Result<BmpInfo> read_bmp_info(ByteSpan bytes) {
    auto l = read_layout(bytes);
    if (!l) return l.err();
    return BmpInfo{l->width, l->height, l->has_alpha(), l->compression == kRle8 || l->compression == kRle4};
}

Result<Picture> decode_bmp(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget, StopPoll* stop) {
    auto l = read_layout(bytes);
    if (!l) return l.err();
    const uint8_t c = l->has_alpha() ? 4 : 3;
    if (auto st = check_picture_size(l->width, l->height, c, limit, budget); !st) return st.err();
    const bool rle = l->compression == kRle8 || l->compression == kRle4;
    const uint64_t stride = (uint64_t(l->width) * l->bits + 31) / 32 * 4;
    if (l->pixel_offset > bytes.size() || (!rle && stride * l->height > bytes.size() - l->pixel_offset))
        return Error{"pixel data truncated"};
    auto pixels = allocate_pixels(uint64_t(l->width) * l->height * c, l->width, l->height, stop);
    if (!pixels) return pixels.err();
    const Status st =
        rle ? decode_rle(*l, bytes, *pixels, c, stop) : decode_rows(*l, bytes, *pixels, c, stop);
    if (!st) return st.err();
    return Picture{std::move(*pixels), l->width, l->height, c};
}

Result<Picture> decode_bmp_sampled(ByteSpan bytes, uint32_t width, uint32_t height,
                                   const MemoryBudget& budget, StopPoll* stop) {
    auto l = read_layout(bytes);
    if (!l) return l.err();
    if (l->compression != kRle8 && l->compression != kRle4) return Error{"not RLE-compressed"};
    width = std::clamp<uint32_t>(width, 1, l->width), height = std::clamp<uint32_t>(height, 1, l->height);
    if (auto st = check_picture_size(width, height, 4, kImageAllocLimit, budget); !st) return st.err();
    if (l->pixel_offset > bytes.size()) return Error{"pixel data truncated"};
    auto pixels = allocate_pixels(uint64_t(width) * height * 4, width, height, stop);
    if (!pixels) return pixels.err();
    // RGBA, so the preview needs no second copy: opaque black until a run paints it.
    for (size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 255;
    if (stop != nullptr && (*stop)(pixels->size())) return stopped_error();
    const SampledSide across{l->width, width}, down{l->height, height};
    auto st = walk_rle(*l, bytes, stop, [&](uint64_t x, uint64_t r, uint32_t n, auto index) {
        const std::optional<uint64_t> row = r < l->height ? down.target_of(image_row(*l, r)) : std::nullopt;
        if (!row) return;
        uint8_t* out = pixels->data() + *row * width * 4;
        for (uint64_t i = across.first_at_or_after(x); i < width; ++i) {
            const uint64_t sx = across.source_of(i);
            if (sx >= x + n) break;
            put_index(*l, out, 4, uint32_t(i), index(uint32_t(sx - x)));
        }
    });
    if (!st) return st.err();
    return Picture{std::move(*pixels), width, height, 4};
}

}  // namespace qpx::app

// The payload bounds of every QPX stream kind, table in the header.
#include "image_files/qpx_payload.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>

#include "image_files/qpx_layout.h"
#include "image_files/zlib_reader.h"
#include "qpx/rle_rans.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

using namespace qpx_layout;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kDeflateRatio = 1032;  // the most one deflate byte inflates to
constexpr uint64_t kRunBytes = 255;       // the longest run of one run-length pair
constexpr uint64_t kLongestMatch = 258;   // LZ77+rANS match lengths are 3 to 258
constexpr uint64_t kBlockPixels = 64;     // an 8 × 8 block
constexpr size_t kSubpalHeader = 26;
constexpr uint32_t kSubpalTile = 16;
constexpr size_t kGridHeader = 14;  // SmartDCT and SmartBlocks: block columns at 10, rows at 12

uint64_t mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}
uint64_t add(uint64_t a, uint64_t b) {
    return a > kMax - b ? kMax : a + b;
}

// A picture's claim against its payload's bound: needed and most in the same unit.
struct Claim {
    uint64_t payload_length;
    uint32_t width, height;
    uint64_t needed, most;
};

Status judge(const Claim& c) {
    if (c.needed <= c.most) return {};
    return Error{strf("Payload too short: {} bytes cannot hold {}x{}", c.payload_length, c.width, c.height)};
}

uint64_t zlib_most(uint64_t length) {
    return mul(length, kDeflateRatio);
}

uint64_t run_length_most(uint64_t length) {
    return length < 5 ? 0 : mul((length - 5) / 2, kRunBytes);
}

// The symbols a rANS block of `size` bytes beginning with `head` (5 bytes or more) can yield: its count,
// and no more than its bytes carry when its table reads (the codec's own ceiling, which the codec's
// reader refuses a count above).
uint64_t rans_block_most(ByteSpan head, uint64_t size) {
    const uint64_t count = be32(&head[1]);
    const auto facts = read_rans_block(head, size);
    return facts ? std::min(count, facts->ceiling) : count;
}

// An RLE_RANS payload's bound; nothing when its header is too short to read (its reader refuses it).
std::optional<uint64_t> rle_rans_most(ByteSpan p) {
    if (p.empty()) return std::nullopt;
    if (p[0] == 'A' && p.size() >= 5) return rans_block_most(p, p.size());
    if (p[0] == 'a' && p.size() >= 6) return run_length_most(rans_block_most(p.subspan(1), p.size() - 1));
    if (p[0] == 'R' && p.size() >= 5) return run_length_most(p.size());
    return std::nullopt;
}

// The symbols the rANS block a zlib stream inflates to can yield, from the block's first 7 bytes and
// then its table alone (at most 327,686 bytes): the block's bytes are at most 1032 × the stream's
// length, and the ceiling only grows with them.
uint64_t inflated_rans_block_most(ByteSpan z, ByteSpan head) {
    if (head.size() < 7) return be32(&head[1]);
    const auto table = inflate_limited(z, 11 + 5 * uint64_t(be16(&head[5])));
    return table ? rans_block_most(*table, zlib_most(z.size())) : be32(&head[1]);
}

bool is_rle_rans(uint8_t first) {
    return first == 'A' || first == 'a' || first == 'R';
}

// The pixels a DC-only grid of bw × bh blocks of 8 × 8 can reach inside a W × H picture.
uint64_t grid_pixels(uint64_t bw, uint64_t bh, uint32_t w, uint32_t h) {
    return mul(std::min<uint64_t>(8 * bw, w), std::min<uint64_t>(8 * bh, h));
}

Status check_stream(ByteSpan f, int depth);

Status check_container(ByteSpan f) {
    const uint8_t flags = f[5];
    const uint32_t w = le32(&f[6]), h = le32(&f[10]);
    if (!side_ok(w) || !side_ok(h)) return {};
    const uint64_t pixels = uint64_t(w) * h, len = le32(&f[14]);
    if (flags == kPaletteFlags) {
        const uint64_t colours = len, table = kContainerHeader + 3 * colours;
        if (table > f.size()) return {};
        const unsigned bits = colours < 2 ? 1 : unsigned(std::bit_width(colours - 1));
        const uint64_t packed = ceil_div(mul(pixels, bits), uint64_t{8});
        return judge({f.size() - table, w, h, packed, zlib_most(f.size() - table)});
    }
    if (flags == kSubPaletteFlags) {
        if (kSubpalHeader + len > f.size()) return {};
        const uint64_t tiles = ceil_div(w, kSubpalTile) * ceil_div(h, kSubpalTile);
        return judge({len, w, h, mul(tiles, 2), zlib_most(len)});
    }
    if (kContainerHeader + len > f.size()) return {};
    const ByteSpan payload = f.subspan(kContainerHeader, size_t(len));
    std::optional<uint64_t> most = zlib_most(len);
    if (!payload.empty() && payload[0] == kRansTag) most = rle_rans_most(payload);
    if (!most) return {};
    return judge({len, w, h, mul(pixels, 3), *most});
}

Status check_striped(ByteSpan f) {
    const uint32_t w = le32(&f[6]), h = le32(&f[10]);
    const uint64_t data = 22 + 14 * uint64_t(be16(&f[18]));
    if (data > f.size()) return {};
    const uint64_t len = f.size() - data;
    return judge({len, w, h, mul(uint64_t(w) * h, 3), zlib_most(len)});
}

Status check_legacy(ByteSpan f, size_t header, uint32_t w, uint32_t h, uint64_t len) {
    if (!side_ok(w) || !side_ok(h) || header + len > f.size()) return {};
    return judge({len, w, h, uint64_t(w) * h, zlib_most(len)});
}

Status check_compact(ByteSpan f, int depth) {
    if (f.size() < kCompactHeader) return {};
    const uint8_t mark = f[4];
    const uint32_t w = be16(&f[5]), h = be16(&f[7]);
    const uint64_t pixels = uint64_t(w) * h, bytes = 3 * pixels;
    const ByteSpan rest = f.subspan(kCompactHeader);
    if (mark >= marker::Raw && mark <= marker::GreyLast) {
        const std::optional<uint64_t> most =
            !rest.empty() && is_rle_rans(rest[0]) ? rle_rans_most(rest) : zlib_most(rest.size());
        if (!most) return {};
        return judge({rest.size(), w, h, bytes, *most});
    }
    switch (mark) {
        case marker::SmoothGrad: {  // rows (or columns with bit 7 of byte 9) as lines with end pixels
            if (rest.empty()) return {};
            const bool columns = (rest[0] & 0x80) != 0;
            const uint64_t lines = columns ? w : h, n = columns ? h : w;
            const uint64_t residuals_at = kCompactHeader + 1 + 6 * lines;
            if (residuals_at > f.size()) return {};
            const uint64_t len = f.size() - residuals_at;
            return judge({len, w, h, mul(lines, (n >= 2 ? n - 2 : 0) * 3), zlib_most(len)});
        }
        case marker::SmartDct:       // a record of 1 byte or more per block
        case marker::SmartBlocks: {  // a 4-byte record per block
            // A grid other than the picture's is refused by the codec at once (refusal_at_once).
            if (f.size() < kGridHeader || be16(&f[10]) != ceil_div(w, 8u) || be16(&f[12]) != ceil_div(h, 8u))
                return {};
            const uint64_t len = f.size() - kGridHeader;
            const uint64_t per_byte = mark == marker::SmartDct ? kBlockPixels : kBlockPixels / 4;
            return judge({len, w, h, pixels, mul(zlib_most(len), per_byte)});
        }
        case marker::Lz77Rans: {  // the literal and match counts open the token block
            const auto head = inflate_limited(rest, 8);
            if (!head || head->size() < 8) return {};
            const uint64_t most = add(le32(head->data()), mul(le32(head->data() + 4), kLongestMatch));
            return judge({rest.size(), w, h, bytes, most});
        }
        case marker::ContextRans: {  // RGB bytes, or a rANS block of them, inside one zlib stream
            const auto head = inflate_limited(rest, 7);
            if (!head) return {};
            const bool rans = head->size() >= 5 && (*head)[0] == kRansTag;
            const uint64_t most = rans ? inflated_rans_block_most(rest, *head) : zlib_most(rest.size());
            return judge({rest.size(), w, h, bytes, most});
        }
        case marker::DcOnly:
        case marker::DcOnlyGrid: {  // DC-only DCT: 6 bytes a block; 0xD1 names its grid at 10 and 12
            const bool grid = mark == marker::DcOnlyGrid;
            const size_t header = grid ? 15 : 10;
            if (f.size() < header) return {};
            const uint64_t len = f.size() - header;
            const uint64_t reach = grid ? grid_pixels(be16(&f[10]), be16(&f[12]), w, h) : pixels;
            return judge({len, w, h, pixels, std::min(reach, mul(len / 6, kBlockPixels))});
        }
        case marker::Hybrid: {  // the embedded stream carries the picture
            if (f.size() < 13 || depth >= kMaxHybridNesting) return {};
            const uint64_t n = le32(&f[9]);
            if (13 + n > f.size()) return {};
            return check_stream(f.subspan(13, size_t(n)), depth + 1);
        }
        default:
            return {};
    }
}

Status check_stream(ByteSpan f, int depth) {
    if (f.size() < 8) return {};
    if (is_vrw0(f)) {
        if (is_striped(f)) return check_striped(f);
        if (f[4] >= 0x80) return check_compact(f, depth);
        if (f.size() >= 18) return check_container(f);
        if (f.size() >= 16) return check_legacy(f, 16, le32(&f[4]), le32(&f[8]), le32(&f[12]));
        return {};
    }
    if (is_legacy_vrw(f) && f.size() >= 16)
        return check_legacy(f, 16, le32(&f[4]), le32(&f[8]), le32(&f[12]));
    if (is_qpxi(f) && f.size() >= 18) return check_legacy(f, 18, le32(&f[6]), le32(&f[10]), le32(&f[14]));
    return {};
}

}  // namespace

Status check_qpx_payload(ByteSpan stream) {
    return check_stream(stream, 0);
}

}  // namespace qpx::app

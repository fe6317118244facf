// Hybrid stream (0xFC), read only.
//
//   0       "VRW\0"   4  0xFC   5  width W u16 BE   7  height H u16 BE
//   9       n, u32 LE: length of the embedded stream
//   13      embedded stream: any QPX stream of W x H pixels
//   13+n    block bitmap, m = ceil(bw * bh / 8) bytes (bw = ceil(W/8), bh = ceil(H/8)): block k (row
//           by row) is marked when bit k % 8 (least significant first) of byte k / 8 is set
//   13+n+m  optional zlib stream of corrections: 192 bytes per marked block in block order, its 8 x 8
//           pixels row by row, R G B, including pixels past the image's edge (skipped); a byte r turns
//           p into p + r - 128 limited to 0..255. The stream is inflated as far as the marked blocks'
//           bytes and one more, no further; a fault before that point ignores every correction.
//   Embedded Hybrid streams nest at most 8 deep.
#include "hybrid.h"

#include <algorithm>
#include <bit>

#include "bytes.h"
#include "decoder.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr size_t kHeaderSize = 13;
constexpr uint64_t kBlockBytes = 8 * 8 * 3;

bool is_hybrid_stream(ByteSpan s) { return s.size() > 7 && has_magic(s) && s[4] == marker::Hybrid; }

}  // namespace

Result<DecodedImage> decode_hybrid(ByteSpan s, const DecodeContext& ctx) {
    if (s.size() <= 12 || s[4] != marker::Hybrid) return Error{"Not hybrid"};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return Error{strf("Invalid dims: {}x{}", w, h)};
    const uint64_t n = load_le32(s.data() + 9);
    const uint64_t bw = (w + 7) / 8, bh = (h + 7) / 8, blocks = bw * bh, m = (blocks + 7) / 8;
    const auto need = checked_add(kHeaderSize + n, m);
    if (!need || s.size() < *need) return Error{"Truncated hybrid data"};

    const int level = ctx.hybrid_depth + 1;  // this stream's place among nested Hybrid streams
    const ByteSpan embedded = s.subspan(kHeaderSize, size_t(n));
    if (level > kMaxHybridNesting || (level == kMaxHybridNesting && is_hybrid_stream(embedded)))
        return Error{strf("Hybrid: nesting deeper than {}", kMaxHybridNesting)};
    DecodeContext inner = ctx;
    inner.hybrid_depth = level;
    auto base = decode_stream(embedded, inner);
    if (!base) return base.err("Hybrid DCT: ");
    if (base->width != w || base->height != h)
        return Error{strf("Hybrid: embedded image {}x{} != {}x{}", base->width, base->height, w, h)};

    const ByteSpan bitmap = s.subspan(size_t(kHeaderSize + n), size_t(m));
    const ByteSpan tail = s.subspan(size_t(kHeaderSize + n + m));
    uint64_t marked = 0;
    for (uint64_t k = 0; k < blocks; ++k) {
        marked += (bitmap[size_t(k / 8)] >> (k % 8)) & 1;
        if (ctx.stop(1)) return stopped_error();
    }
    Result<InflatedView> z = Error{"no corrections"};
    if (!tail.empty() && marked > 0)
        z = zlib_inflate_view(tail, marked * kBlockBytes, ZlibOutput::Growing, &ctx.stop);
    if (!z && z.stopped()) return z.err();
    const ByteSpan residual = z ? z->data() : ByteSpan{};  // a failure leaves the base image as it is

    Bytes& px = base->pixels;
    size_t i = 0;
    for (uint64_t k = 0; k < blocks && i < residual.size(); ++k) {
        const bool corrected = ((bitmap[size_t(k / 8)] >> (k % 8)) & 1) != 0;
        if (ctx.stop(corrected ? kBlockBytes : 1)) return stopped_error();
        if (!corrected) continue;
        const uint64_t x0 = (k % bw) * 8, y0 = (k / bw) * 8;
        for (uint64_t y = y0; y < y0 + 8; ++y)
            for (uint64_t x = x0; x < x0 + 8; ++x) {
                if (y >= h || x >= w) {
                    i += 3;
                    continue;
                }
                uint8_t* p = &px[size_t((y * w + x) * 3)];
                for (int c = 0; c < 3 && i < residual.size(); ++c, ++i)
                    p[c] = uint8_t(std::clamp(int(p[c]) + int(residual[i]) - 128, 0, 255));
            }
    }
    return DecodedImage{std::move(base->pixels), w, h, method::DCT{5, 1.0}};
}

DecodeMemory hybrid_memory(ByteSpan s, int hybrid_depth) {
    if (s.size() <= 12) return {};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return {};
    const uint64_t n = load_le32(s.data() + 9);
    const uint64_t bw = (w + 7) / 8, bh = (h + 7) / 8, blocks = bw * bh, m = (blocks + 7) / 8;
    const auto need = checked_add(kHeaderSize + n, m);
    if (!need || s.size() < *need) return {};
    const int level = hybrid_depth + 1;
    const ByteSpan embedded = s.subspan(kHeaderSize, size_t(n));
    if (level > kMaxHybridNesting || (level == kMaxHybridNesting && is_hybrid_stream(embedded))) return {};
    const DecodeMemory inner = stream_memory(embedded, level);
    const ByteSpan bitmap = s.subspan(size_t(kHeaderSize + n), size_t(m));
    uint64_t marked = 0;
    for (uint64_t i = 0; i < blocks / 8; ++i) marked += uint64_t(std::popcount(bitmap[size_t(i)]));
    if (blocks % 8 != 0)
        marked += uint64_t(std::popcount(uint8_t(bitmap[size_t(blocks / 8)] & ((1u << (blocks % 8)) - 1))));
    const ByteSpan tail = s.subspan(size_t(kHeaderSize + n + m));
    const uint64_t corrections =
        tail.empty() || marked == 0 ? 0 : inflate_room(marked * kBlockBytes, tail.size());
    const uint64_t picture = uint64_t(w) * h * 3;
    return {picture, std::max(inner.held, held_add(inner.picture, corrections))};
}

}  // namespace qpx

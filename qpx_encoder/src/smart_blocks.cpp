// SmartBlocks stream (0x8D): writer and reader.
//
//   0  "VRW\0"   4  0x8D   5  width u16 BE   7  height u16 BE
//   9  quality (moves the class thresholds only)
//   10 block columns bw u16 BE (ceil(W/8))   12 block rows bh u16 BE (ceil(H/8))
//   14 zlib stream (level 6) of the payload:
//        bw * bh records in raster order: class, mean R, mean G, mean B (means rounded down)
//        then per block in the same order, its pixels inside the image row by row: R, G, B each as
//        (channel - block mean) mod 256
//   Classes: 0, 1, 2 by the largest channel variance; the reader paints a block whose class has its
//   low six bits set flat, and adds residuals to the mean modulo 256, so every stream decodes exactly
//   to its input. Pixels no block reaches, and residual-coded pixels after the residuals run out, stay
//   (128, 128, 128). The reader rejects streams under 14 bytes, a zero side, no payload, bad zlib data
//   and fewer than bw * bh * 4 inflated bytes.
#include "smart_blocks.h"

#include <algorithm>

#include "bytes.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr size_t kHeaderSize = 14;
constexpr double kMinSmoothness = 0.2;

bool is_flat_class(uint8_t c) { return (c & 0x3F) == 0x3F; }

// Gathers the inflated payload: the records of the blocks that touch the image, and the residual
// bytes up to one per pixel byte; the rest is counted only.
class PayloadSink {
public:
    PayloadSink(uint64_t bw, uint64_t bh, uint64_t used_bw, uint64_t used_bh, uint64_t residual_cap)
        : bw_(bw), meta_(bw * bh * 4), used_bw_(used_bw), used_bh_(used_bh), residual_cap_(residual_cap) {
        records.resize(size_t(used_bw * used_bh * 4));
    }

    void operator()(ByteSpan chunk) {
        size_t i = 0;
        for (; i < chunk.size() && pos_ < meta_; ++i, ++pos_) {
            if (by_ < used_bh_ && bx_ < used_bw_) records[size_t((by_ * used_bw_ + bx_) * 4 + byte_)] = chunk[i];
            if (++byte_ == 4) {
                byte_ = 0;
                if (++bx_ == bw_) {
                    bx_ = 0;
                    ++by_;
                }
            }
        }
        const size_t take = size_t(std::min<uint64_t>(chunk.size() - i, residual_cap_ - residuals.size()));
        residuals.insert(residuals.end(), chunk.begin() + i, chunk.begin() + i + take);
    }

    Bytes records;    // used_bw x used_bh records
    Bytes residuals;  // at most residual_cap bytes

private:
    uint64_t bw_, meta_, used_bw_, used_bh_, residual_cap_;
    uint64_t pos_ = 0, bx_ = 0, by_ = 0, byte_ = 0;
};

}  // namespace

uint8_t smart_blocks_class(int64_t variance, uint8_t quality) {
    const int64_t low = quality < 50 ? 400 : quality < 70 ? 250 : 150;
    const int64_t high = quality < 50 ? 2000 : quality < 70 ? 1200 : 800;
    return variance <= low ? 0 : variance >= high ? 2 : 1;
}

std::optional<EncodeResult> encode_smart_blocks(ByteSpan pixels, uint32_t w, uint32_t h, uint8_t quality, double smoothness,
                                                uint64_t budget) {
    if (w < 8 || h < 8 || exceeds_compact_sides(w, h)) return std::nullopt;
    if (pixels.size() != uint64_t(w) * h * 3) return std::nullopt;
    if (smoothness < kMinSmoothness) return std::nullopt;
    const uint32_t bw = (w + 7) / 8, bh = (h + 7) / 8;
    // The records come first, one per block; each block's residuals are appended as it is measured.
    Bytes payload(size_t(bw) * bh * 4);
    payload.reserve(payload.size() + pixels.size());
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint32_t x0 = bx * 8, y0 = by * 8, x1 = std::min(x0 + 8, w), y1 = std::min(y0 + 8, h);
            const int64_t n = int64_t(x1 - x0) * (y1 - y0);
            int64_t sum[3] = {}, sq[3] = {};
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int64_t v = pixels[(size_t(y) * w + x) * 3 + c];
                        sum[c] += v;
                        sq[c] += v * v;
                    }
            uint8_t mean[3];
            int64_t var = 0;
            for (int c = 0; c < 3; ++c) {
                const int64_t m = sum[c] / n;
                mean[c] = uint8_t(m);
                var = std::max(var, sq[c] / n - m * m);
            }
            uint8_t* record = payload.data() + (size_t(by) * bw + bx) * 4;
            record[0] = smart_blocks_class(var, quality);
            std::copy_n(mean, 3, record + 1);
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) payload.push_back(uint8_t(pixels[(size_t(y) * w + x) * 3 + c] - mean[c]));
        }
    Bytes stream = write_marker_header(marker::SmartBlocks, w, h);
    put_u8(stream, quality);
    put_be16(stream, uint16_t(bw));
    put_be16(stream, uint16_t(bh));
    // The stream must be shorter than the pixels and fit the budget.
    const uint64_t limit = std::min<uint64_t>(pixels.size() - 1, budget);
    if (limit <= stream.size() || !zlib_compress_append(stream, payload, 6, limit - stream.size())) return std::nullopt;
    return make_encode_result(std::move(stream), method::DCT{quality, smoothness}, pixels.size());
}

Result<DecodedImage> decode_smart_blocks(ByteSpan s, const DecodeContext& ctx) {
    if (s.size() < kHeaderSize) return Error{"SmartBlocks: data too short"};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return Error{"SmartBlocks: invalid dims"};
    if (s.size() == kHeaderSize) return Error{"SmartBlocks: no data"};
    const uint8_t quality = s[9];
    const uint64_t bw = load_be16(s.data() + 10), bh = load_be16(s.data() + 12);
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();

    // Only blocks that touch the image matter; a grid beyond it only consumes records.
    const uint64_t used_bw = std::min<uint64_t>(bw, (w + 7) / 8), used_bh = std::min<uint64_t>(bh, (h + 7) / 8);
    const uint64_t meta = bw * bh * 4;
    PayloadSink sink(bw, bh, used_bw, used_bh, uint64_t(w) * h * 3);
    auto total = zlib_inflate_each(s.subspan(kHeaderSize), std::ref(sink));
    if (!total) return total.err("SmartBlocks zlib: ");
    if (*total < meta) return Error{strf("SmartBlocks: truncated meta {} < {}", *total, meta)};

    auto out_r = alloc_rgb(w, h, ctx.max_output_bytes);
    if (!out_r) return out_r.err();
    Bytes& out = *out_r;
    std::fill(out.begin(), out.end(), uint8_t(128));
    const Bytes& res = sink.residuals;
    size_t ri = 0;
    for (uint64_t by = 0; by < used_bh; ++by)
        for (uint64_t bx = 0; bx < used_bw; ++bx) {
            const uint8_t* rec = &sink.records[size_t((by * used_bw + bx) * 4)];
            const bool flat = is_flat_class(rec[0]) || res.empty();
            const uint64_t x1 = std::min<uint64_t>(bx * 8 + 8, w), y1 = std::min<uint64_t>(by * 8 + 8, h);
            for (uint64_t y = by * 8; y < y1; ++y)
                for (uint64_t x = bx * 8; x < x1; ++x) {
                    uint8_t* px = &out[size_t((y * w + x) * 3)];
                    if (flat) {
                        std::copy_n(rec + 1, 3, px);
                    } else {
                        if (res.size() - ri < 3) break;  // the rest of this row keeps mid-grey
                        for (int c = 0; c < 3; ++c) px[c] = uint8_t(rec[1 + c] + res[ri + c]);
                        ri += 3;
                    }
                }
        }
    return DecodedImage{std::move(out), w, h, method::DCT{quality, 0.0}};
}

}  // namespace qpx

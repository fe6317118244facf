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
//   to its input. Residual-coded pixels after the residuals run out stay (128, 128, 128). The reader
//   rejects, in this order: streams under 14 bytes, a zero side, no payload, a grid other than the
//   writer's ceil(W/8) x ceil(H/8) ("grid {}x{} blocks, the picture needs {}x{}", before anything is
//   inflated), bad zlib data and data that ends before the last record ("truncated meta", naming
//   bw * bh * 4). It inflates no further than the image needs: to the end of the records when every
//   block is flat, else on through the residuals of the residual-coded blocks (data that ends before
//   any residual paints every block flat).
#include "smart_blocks.h"

#include <algorithm>
#include <optional>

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

// Paints the image from the inflated payload as it comes: first the records of every block, then the
// residuals, which go straight to the pixels of the residual-coded blocks in their order, so that no
// residual plane is held. It asks for no more (returns false) once nothing later can change a pixel:
// after the records when every block is flat, else after the last residual-coded block's pixels. The
// image is allocated once the records are complete; a failed allocation ends the reading, to be
// reported by finish(). The image's allocation and the flat blocks count on the inflation's poll; once
// it says stop, nothing more is painted (the inflation then ends with the stop). The grid is the
// picture's own: ceil(W/8) x ceil(H/8) blocks.
class BlockPainter {
public:
  BlockPainter(uint64_t w, uint64_t h, uint64_t limit, StopPoll& stop)
      : w_(w), h_(h), bw_((w + 7) / 8), blocks_(bw_ * ((h + 7) / 8)), limit_(limit), stop_(stop) {
      records_.resize(size_t(blocks_ * 4));
  }

  // The payload bytes of the records.
  uint64_t needed() const { return records_.size(); }

  bool operator()(ByteSpan chunk) {
      if (stop_.stopped()) return true;  // the inflation ends with the stop at its next count
      const size_t take = size_t(std::min<uint64_t>(chunk.size(), records_.size() - pos_));
      std::copy_n(chunk.begin(), take, records_.begin() + ptrdiff_t(pos_));
      pos_ += take;
      if (pos_ < records_.size()) return true;
      if (!any_residual_coded()) return false;  // every block is flat
      if (!start_painting()) return false;
      for (size_t i = take; i < chunk.size() && block_ < blocks_; ++i) {
          any_residual_ = true;
          pending_[pending_count_++] = chunk[i];
          if (pending_count_ == 3) {
              pending_count_ = 0;
              paint_residual_pixel();
          }
      }
      return block_ < blocks_;
    }

    // After the inflation: the image, or the allocation's error. With no residual byte at all, every
    // block is painted flat.
    Result<Bytes> finish() {
        if (!start_painting()) return failed_ ? out_of_memory_error(w_, h_) : stopped_error();
        if (!any_residual_)
            for (uint64_t b = 0; b < blocks_; ++b) {
                paint_flat(b);
                if (stop_(kBlockBytes)) return stopped_error();
            }
        return std::move(out_);
    }

private:
    static constexpr uint64_t kBlockBytes = 8 * 8 * 3;

    // Whether a block takes residuals; known once the records are all in.
    bool any_residual_coded() {
        if (!coded_) {
            coded_ = false;
            for (uint64_t b = 0; b < blocks_ && !*coded_; ++b)
                coded_ = !is_flat_class(records_[size_t(b * 4)]);
        }
        return *coded_;
    }

    // Allocates the image (mid-grey) and paints the flat-class blocks; false when it cannot (no
    // memory, or the poll said stop).
    bool start_painting() {
        if (started_) return !failed_ && !stop_.stopped();
        started_ = true;
        try {
            auto out = alloc_rgb(w_, h_, limit_, stop_);
            if (!out) {
                failed_ = !out.stopped();
                return false;
            }
            out_ = std::move(*out);
        } catch (const std::bad_alloc&) {
            failed_ = true;
            return false;
        } catch (const std::length_error&) {
            failed_ = true;
            return false;
        }
        std::fill(out_.begin(), out_.end(), uint8_t(128));
        for (uint64_t b = 0; b < blocks_; ++b) {
            const bool flat = is_flat_class(records_[size_t(b * 4)]);
            if (flat) paint_flat(b);
            if (stop_(flat ? kBlockBytes : 1)) return false;
        }
        next_block();
        return true;
    }

    void paint_flat(uint64_t b) {
        const uint8_t* rec = &records_[size_t(b * 4)];
        const uint64_t bx = b % bw_, by = b / bw_;
        const uint64_t x1 = std::min<uint64_t>(bx * 8 + 8, w_), y1 = std::min<uint64_t>(by * 8 + 8, h_);
        for (uint64_t y = by * 8; y < y1; ++y)
            for (uint64_t x = bx * 8; x < x1; ++x) std::copy_n(rec + 1, 3, &out_[size_t((y * w_ + x) * 3)]);
    }

    // Moves to the first pixel of the next residual-coded block at or after block_ (past the end when
    // there is none).
    void next_block() {
        while (block_ < blocks_ && is_flat_class(records_[size_t(block_ * 4)])) ++block_;
        if (block_ == blocks_) return;
        x0_ = x_ = (block_ % bw_) * 8;
        y_ = (block_ / bw_) * 8;
        x1_ = std::min<uint64_t>(x0_ + 8, w_);
        y1_ = std::min<uint64_t>(y_ + 8, h_);
        mean_ = &records_[size_t(block_ * 4) + 1];
    }

    void paint_residual_pixel() {
        uint8_t* px = &out_[size_t((y_ * w_ + x_) * 3)];
        for (int c = 0; c < 3; ++c) px[c] = uint8_t(mean_[c] + pending_[c]);
        if (++x_ < x1_) return;
        x_ = x0_;
        if (++y_ < y1_) return;
        ++block_;
        next_block();
    }

    uint64_t w_, h_, bw_, blocks_, limit_;
    StopPoll& stop_;
    Bytes records_;              // bw x bh records
    std::optional<bool> coded_;  // any_residual_coded(), once asked
    uint64_t pos_ = 0;           // record bytes in
    bool started_ = false, failed_ = false, any_residual_ = false;
    Bytes out_;
    uint64_t block_ = 0, x_ = 0, y_ = 0;  // the next residual pixel
    uint64_t x0_ = 0, x1_ = 0, y1_ = 0;    // its block's columns and end row
    const uint8_t* mean_ = nullptr;       // its block's mean colour
    uint8_t pending_[3] = {};
    int pending_count_ = 0;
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
    if (limit <= stream.size() || !zlib_compress_append_consuming(stream, std::move(payload), 6, limit - stream.size()))
        return std::nullopt;
    return make_encode_result(std::move(stream), method::DCT{quality, smoothness}, pixels.size());
}

Status check_smart_blocks_header(ByteSpan s) {
    if (s.size() < kHeaderSize) return Error{"SmartBlocks: data too short"};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return Error{"SmartBlocks: invalid dims"};
    if (s.size() == kHeaderSize) return Error{"SmartBlocks: no data"};
    const uint32_t bw = load_be16(s.data() + 10), bh = load_be16(s.data() + 12);
    if (bw != (w + 7) / 8 || bh != (h + 7) / 8)
        return Error{strf("SmartBlocks: grid {}x{} blocks, the picture needs {}x{}", bw, bh, (w + 7) / 8,
                          (h + 7) / 8)};
    return {};
}

Result<DecodedImage> decode_smart_blocks(ByteSpan s, const DecodeContext& ctx) {
    if (auto st = check_smart_blocks_header(s); !st) return st.err();
    const auto [w, h] = read_marker_dims(s);
    const uint8_t quality = s[9];
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();

    BlockPainter painter(w, h, ctx.max_output_bytes, ctx.stop);
    auto total = zlib_inflate_each(s.subspan(kHeaderSize), std::ref(painter), &ctx.stop);
    if (!total) return total.err("SmartBlocks zlib: ");
    if (*total < painter.needed())
        return Error{strf("SmartBlocks: truncated meta {} < {}", *total, painter.needed())};
    auto out = painter.finish();
    if (!out) return out.err();
    return DecodedImage{std::move(*out), w, h, method::DCT{quality, 0.0}};
}

DecodeMemory smart_blocks_memory(ByteSpan s) {
    if (s.size() <= kHeaderSize) return {};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return {};
    const uint64_t bw = load_be16(s.data() + 10), bh = load_be16(s.data() + 12);
    const uint64_t records = std::min<uint64_t>(bw, (w + 7) / 8) * std::min<uint64_t>(bh, (h + 7) / 8) * 4;
    return picture_and(w, h, records);
}

}  // namespace qpx

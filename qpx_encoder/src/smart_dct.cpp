// SmartDCT stream (0x8C), read only.
//
//   0  "VRW\0"   4  0x8C   5  width u16 BE   7  height u16 BE   9  not read
//   10 block columns bw u16 BE   12 block rows bh u16 BE
//   14 zlib stream of block records, raster order:
//        u8 header: mode = bits 7..6, n = bits 5..0
//        n = 63: the record ends here; the block's coefficients are all zero
//        else: i32 LE DC of Y, Co, Cg; then for zig-zag index 1..n three bytes (Y, Co, Cg), each the
//        coefficient + 128 (13 + 3n bytes)
//   Tables by mode: 0 A/A, 1 B/A, 2 and 3 C/D (Y / Co and Cg). Coefficients times table entries wrap at
//   32 bits. The grid must be ceil(W/8) x ceil(H/8), the picture's own (as SmartBlocks writes its grid):
//   any other is refused before anything is inflated, "SmartDCT: grid {}x{} blocks, the picture needs
//   {}x{}". The record loop ends quietly when the data ends at a record boundary (blocks not reached
//   stay mid-grey); a record cut short fails. It also ends after the last record: the bytes after it
//   are not inflated (nor checked). Blocks convert straight to RGB: t = Y - (Cg >> 1) + 128,
//   B = t - (Co >> 1), R = B + Co, G = t + Cg, clamped.
#include "smart_dct.h"

#include <algorithm>

#include "bytes.h"
#include "dct.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"

namespace qpx {


namespace {

constexpr size_t kHeaderSize = 14;
constexpr uint8_t kEmptyBlock = 63;
constexpr size_t kDcBytes = 12;
constexpr size_t kMaxRecord = 1 + kDcBytes + 3 * 62;
// Units a transformed block counts on the poll: its three inverse transforms cost about as much as
// inflating this many bytes.
constexpr uint64_t kTransformedBlockWork = 8 * 8 * 3 * 8;

int32_t wrap(uint32_t v) { return int32_t(v); }
int32_t floor_div(int32_t a, int32_t b) { return a / b - ((a % b != 0 && a < 0) ? 1 : 0); }

// One 8-point step of idct8x8: X[0] weighs 2048 / 2048, the others 1414 / 2048.
void idct_step(const int32_t* x, size_t stride, int32_t* out, size_t out_stride) {
    for (int n = 0; n < 8; ++n) {
        const uint32_t d0 = uint32_t(x[0]) * 2048u * uint32_t(DCT_BASIS[n][0]);
        uint32_t sum = uint32_t(floor_div(wrap(d0), 2048));
        for (int k = 1; k < 8; ++k) {
            const uint32_t p = uint32_t(x[k * stride]) * 1414u * uint32_t(DCT_BASIS[n][k]);
            sum += uint32_t(wrap(p) / 2048);
        }
        out[n * out_stride] = wrap(sum) / 4096;
    }
}

// Turns inflated bytes into block records and each record straight into RGB pixels, as far as the
// last block's record (the grid is the picture's own); returns false once it has them all. Each
// transformed block counts on the inflation's poll; once it says stop, no more records are read (the
// inflation then ends with the stop).
class RecordSink {
public:
  RecordSink(Bytes& out, uint32_t w, uint32_t h, StopPoll& stop)
      : out_(out),
        w_(w),
        h_(h),
        bw_((w + 7) / 8),
        needed_(uint64_t(bw_) * ((uint64_t(h) + 7) / 8)),
        stop_(stop) {}

  bool operator()(ByteSpan chunk) {
      for (size_t i = 0; i < chunk.size() && block_ < needed_ && !stop_.stopped();) {
          if (have_ == 0)
              need_ = (chunk[i] & 0x3F) == kEmptyBlock ? 1 : 1 + kDcBytes + 3 * size_t(chunk[i] & 0x3F);
          const size_t take = std::min(need_ - have_, chunk.size() - i);
          std::copy_n(chunk.begin() + i, take, rec_.begin() + have_);
          have_ += take;
          i += take;
          if (have_ == need_) {
              if (decode_record()) stop_(kTransformedBlockWork);
              have_ = 0;
              ++block_;
          }
      }
      return block_ < needed_;
    }

    // The error of a record cut short by the end of the data, if any.
    Status finish() const {
        if (have_ == 0) return {};
        if (have_ < 1 + kDcBytes) return Error{"SmartDCT: truncated DC data"};
        return Error{"SmartDCT: truncated AC data"};
    }

private:
    // Paints the record's block; false when it had nothing to transform.
    bool decode_record() {
        const uint8_t head = rec_[0], n = head & 0x3F;
        if (n == kEmptyBlock) return false;  // an all-zero block is mid-grey, as the output already is
        const uint64_t bx = block_ % bw_, by = block_ / bw_;
        const auto [luma, chroma] = smart_dct_tables(uint8_t(head >> 6));
        std::array<std::array<int32_t, 64>, 3> planes;
        for (int p = 0; p < 3; ++p) {
            const SmartDctTable& table = p == 0 ? *luma : *chroma;
            std::array<int32_t, 64> coef{};
            coef[kZigZag[0]] = int32_t(load_le32(&rec_[1 + 4 * p]));
            for (size_t k = 1; k <= n; ++k) coef[kZigZag[k]] = int32_t(rec_[1 + kDcBytes + 3 * (k - 1) + p]) - 128;
            for (int i = 0; i < 64; ++i) coef[i] = wrap(uint32_t(coef[i]) * table[i]);
            planes[p] = idct8x8(coef);
        }
        for (uint64_t r = 0; r < 8 && by * 8 + r < h_; ++r)
            for (uint64_t c = 0; c < 8 && bx * 8 + c < w_; ++c) {
                const size_t i = size_t(r * 8 + c);
                const int32_t y = planes[0][i], co = planes[1][i], cg = planes[2][i];
                const int32_t t = y - floor_div(cg, 2) + 128;
                const int32_t b = t - floor_div(co, 2);
                uint8_t* px = &out_[size_t(((by * 8 + r) * w_ + bx * 8 + c) * 3)];
                px[0] = uint8_t(std::clamp(b + co, 0, 255));
                px[1] = uint8_t(std::clamp(t + cg, 0, 255));
                px[2] = uint8_t(std::clamp(b, 0, 255));
            }
        return true;
    }

    Bytes& out_;
    uint32_t w_, h_, bw_;
    uint64_t needed_;  // the records of every block
    StopPoll& stop_;
    uint64_t block_ = 0;
    std::array<uint8_t, kMaxRecord> rec_{};
    size_t have_ = 0, need_ = 0;
};

}  // namespace

std::pair<const SmartDctTable*, const SmartDctTable*> smart_dct_tables(uint8_t mode) {
    switch (mode) {
        case 0: return {&kSmartDctTableA, &kSmartDctTableA};
        case 1: return {&kSmartDctTableB, &kSmartDctTableA};
        default: return {&kSmartDctTableC, &kSmartDctTableD};
    }
}

std::array<int32_t, 64> idct8x8(const std::array<int32_t, 64>& coef) {
    std::array<int32_t, 64> mid, out;
    for (int c = 0; c < 8; ++c) idct_step(coef.data() + c, 8, mid.data() + c, 8);  // columns
    for (int r = 0; r < 8; ++r) idct_step(mid.data() + 8 * r, 1, out.data() + 8 * r, 1);  // rows
    return out;
}

Status check_smart_dct_header(ByteSpan s) {
    if (s.size() < kHeaderSize) return Error{strf("SmartDCT: data too short: {} < {}", s.size(), kHeaderSize)};
    const auto [w, h] = read_marker_dims(s);
    const uint32_t bw = load_be16(s.data() + 10), bh = load_be16(s.data() + 12);
    if (w == 0 || h == 0 || bw == 0 || bh == 0)
        return Error{strf("SmartDCT: invalid dims {}x{} blocks {}x{}", w, h, bw, bh)};
    if (bw != (w + 7) / 8 || bh != (h + 7) / 8)
        return Error{
            strf("SmartDCT: grid {}x{} blocks, the picture needs {}x{}", bw, bh, (w + 7) / 8, (h + 7) / 8)};
    return {};
}

Result<DecodedImage> decode_smart_dct(ByteSpan s, const DecodeContext& ctx) {
    if (auto st = check_smart_dct_header(s); !st) return st.err();
    const auto [w, h] = read_marker_dims(s);
    auto out = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!out) return out.err();
    std::fill(out->begin(), out->end(), uint8_t(128));
    RecordSink sink(*out, w, h, ctx.stop);
    if (auto z = zlib_inflate_each(s.subspan(kHeaderSize), std::ref(sink), &ctx.stop); !z)
        return z.stopped() ? z.err() : Error{"SmartDCT: zlib decompress failed"};
    if (auto st = sink.finish(); !st) return st.err();
    return DecodedImage{std::move(*out), w, h, method::DCT{0, 0.0}};
}

DecodeMemory smart_dct_memory(ByteSpan s) {
    if (s.size() < kHeaderSize) return {};
    const auto [w, h] = read_marker_dims(s);
    return picture_and(w, h, 0);
}

}  // namespace qpx

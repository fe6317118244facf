// Streams computed at the pixels asked for, table in the header.
#include "image_files/qpx_formula.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "image_files/qpx_layout.h"
#include "image_files/zlib_reader.h"
#include "qpx/rle_rans.h"

namespace qpx::app {
namespace {

using namespace qpx_layout;

constexpr size_t kSolidSize = 12;
constexpr size_t kRepeatRowHeader = 11;
constexpr size_t kLinearGradSize = 17;
constexpr uint8_t kAlongRows = 1, kDownColumns = 2;
constexpr uint8_t kRawRows = 0x80;  // container flags: the payload's bytes as they are

// The 'a' form's one possible stream: a run-length stream must begin with 'R', so a block whose every
// symbol is 'R' holds 'R', the length 0x52525252 (four 'R' bytes, little-endian), then pairs of value
// 'R' and count 82.
constexpr uint64_t kRunLengthPlane = 0x52525252;
constexpr uint64_t kRunLengthHead = 5;  // 'R' and the length
constexpr uint64_t kRunOfR = kRleTag;   // each pair's count is 'R' too (never 0, which readers refuse)

// Hybrid streams: the header before the embedded stream, and the corrections of one 8 × 8 block.
constexpr size_t kHybridHeader = 13;
constexpr uint64_t kBlockSide = 8;
constexpr uint64_t kBlockBytes = kBlockSide * kBlockSide * 3;
constexpr size_t kInflateChunk = size_t{64} << 10;  // about a tenth of a millisecond to inflate

std::array<uint8_t, 3> rgb_at_offset(ByteSpan f, size_t at) {
    return {f[at], f[at + 1], f[at + 2]};
}

// Position i of n on the ramp from a to b, rounded and clamped to a byte: the codec's reader computes
// it in doubles in this order, and so must this, for the bytes to agree.
uint8_t ramp(uint8_t a, uint8_t b, uint64_t i, uint64_t n) {
    if (n < 2) return a;
    const double v = (double(b) - double(a)) * double(i) / double(n - 1) + double(a);
    return uint8_t(std::clamp(std::round(v), 0.0, 255.0));
}

// The bytes a rANS payload of a compact stream decodes to, when they follow from its table alone: a
// run of `length` bytes of `value` (the reader then pads the plane with zeros).
struct ConstantRun {
    uint8_t value;
    uint64_t length;
};

// 'A': a block of one constant symbol coding at most the plane. 'a': such a block of 'R' whose
// run-length stream is whole within the reader's limits (its count at most 5 + 2 × the plane, the
// stream's length at most the plane, enough symbols for every run).
std::optional<ConstantRun> constant_payload(ByteSpan payload, uint64_t plane) {
    if (payload.empty()) return std::nullopt;
    if (payload[0] == kRansTag) {
        const auto facts = read_rans_block(payload);
        if (!facts || !facts->constant || facts->count > plane) return std::nullopt;
        return ConstantRun{*facts->constant, facts->count};
    }
    if (payload[0] != kRleRansTag) return std::nullopt;
    const auto facts = read_rans_block(payload.subspan(1));
    if (!facts || facts->constant != kRleTag) return std::nullopt;
    const uint64_t count = facts->count, pairs = ceil_div(kRunLengthPlane, kRunOfR);
    if (count > kRunLengthHead + 2 * plane || kRunLengthPlane > plane || count < kRunLengthHead + 2 * pairs)
        return std::nullopt;
    return ConstantRun{kRleTag, kRunLengthPlane};
}

// zlib's texts for the stream faults that the codec's whole-buffer inflater (tried first on streams
// with a full window) does not share: more length or distance codes than deflate has, the undefined
// codes, incomplete code-length codes and a repeat past the last code length.
bool codec_may_read(ByteSpan stream, std::string_view zlib_text) {
    constexpr std::string_view kTexts[] = {"too many length or distance symbols", "invalid code lengths set",
                                           "invalid bit length repeat", "invalid literal/length code",
                                           "invalid distance code"};
    return stream.size() >= 2 && stream[0] == 0x78 &&
           std::find(std::begin(kTexts), std::end(kTexts), zlib_text) != std::end(kTexts);
}

// The set bits of a bitmap before block k, for k ascending from call to call.
class BitRank {
  public:
    explicit BitRank(ByteSpan bits) : bits_(bits) {}

    bool marked(uint64_t k) const { return (bits_[size_t(k / 8)] >> (k % 8)) & 1; }

    uint64_t before(uint64_t k) {
        for (; pos_ < k && pos_ % 64 != 0; ++pos_) rank_ += marked(pos_);
        for (; pos_ + 64 <= k; pos_ += 64) {
            uint64_t word = 0;
            std::memcpy(&word, &bits_[size_t(pos_ / 8)], 8);
            rank_ += uint64_t(std::popcount(word));
        }
        for (; pos_ < k; ++pos_) rank_ += marked(pos_);
        return rank_;
    }

  private:
    ByteSpan bits_;
    uint64_t pos_ = 0, rank_ = 0;
};

// Sampled positions p = i × d grouped by the block p / 8 they fall in: indices first to first + count − 1.
struct BlockSamples {
    uint32_t block, first, count;
};

std::vector<BlockSamples> block_samples(uint32_t samples, uint32_t d) {
    std::vector<BlockSamples> out;
    for (uint32_t i = 0; i < samples; ++i) {
        const uint32_t block = uint32_t(uint64_t(i) * d / kBlockSide);
        if (!out.empty() && out.back().block == block)
            ++out.back().count;
        else
            out.push_back({block, i, 1});
    }
    return out;
}

// What inflating a corrections stream as far as its reader does tells: its length up to there; that
// the reader ignores it (zlib refuses it, or it ends early); or that only the whole decode can tell
// (codec_may_read).
enum class WholeStream : uint8_t { Inflates, Ignored, Undecided };
struct WholeInflate {
    WholeStream outcome = WholeStream::Ignored;
    uint64_t length = 0;
};

// The stream read as the codec's Hybrid reader reads it: to its end, or to `limit` bytes when it holds
// more (nothing after them is inflated or checked).
Result<WholeInflate> inflate_as_far_as(ByteSpan stream, uint64_t limit, StopPoll& stop) {
    ZlibReader z(stream);
    Bytes chunk(kInflateChunk);
    while (z.total_out() < limit) {
        const size_t want = size_t(std::min<uint64_t>(chunk.size(), limit - z.total_out()));
        if (stop(want)) return stopped_error();
        auto n = z.read(std::span<uint8_t>(chunk.data(), want));
        if (!n)
            return WholeInflate{codec_may_read(stream, n.error()) ? WholeStream::Undecided
                                                                  : WholeStream::Ignored};
        if (*n < want) break;
    }
    if (z.total_out() < limit && !z.ended()) return WholeInflate{};
    return WholeInflate{WholeStream::Inflates, z.total_out()};
}

}  // namespace

std::optional<QpxFormula> QpxFormula::compact_plane(uint8_t mark, uint32_t width, uint32_t height, uint8_t v,
                                                    uint64_t n) {
    const uint64_t plane = uint64_t(width) * height * 3;
    if (mark < marker::Raw || mark > marker::GreyLast || n > plane) return std::nullopt;
    QpxFormula q;
    q.width_ = width, q.height_ = height;
    if (mark >= marker::GreyFirst) {
        q.colours_[0] = {128, 128, 128};
        return q;
    }
    q.colours_[0] = {v, v, v};
    q.run_ = n;
    q.transform_ = mark == marker::LeftDelta   ? Transform::LeftDeltas
                   : mark == marker::ColorDiff ? Transform::ColorDiff
                                               : Transform::None;
    // A whole plane outside left deltas is one colour.
    if (n == plane && q.transform_ == Transform::ColorDiff)
        q.colours_[0][1] = q.colours_[0][2] = uint8_t(std::clamp(int(v) + int(int8_t(v)), 0, 255));
    q.kind_ = n == plane && q.transform_ != Transform::LeftDeltas ? Kind::OneColour : Kind::Plane;
    return q;
}

std::optional<QpxFormula> QpxFormula::read(ByteSpan f) {
    return read_stream(f, Reader::Viewer, 0);
}

std::optional<QpxFormula> QpxFormula::read_stream(ByteSpan f, Reader reader, int depth) {
    if (!is_vrw0(f) || f.size() < kCompactHeader) return std::nullopt;
    if (f[4] < 0x80) {  // a container: only its raw rows, as a rANS block of one value
        if (f.size() < kContainerHeader || is_striped(f) || codec_reads_container(f[5])) return std::nullopt;
        if (reader == Reader::Codec && f[5] != kRawRows) return std::nullopt;
        const uint32_t w = le32(&f[6]), h = le32(&f[10]);
        const uint64_t len = le32(&f[14]);
        if (!side_ok(w) || !side_ok(h) || kContainerHeader + len > f.size()) return std::nullopt;
        const uint64_t plane = uint64_t(w) * h * 3;
        const ByteSpan payload = f.subspan(kContainerHeader, size_t(len));
        if (payload.empty() || payload[0] != kRansTag) return std::nullopt;
        const auto run = constant_payload(payload, plane);
        // The viewer's reader refuses a shorter plane; the codec's pads it with zeros.
        if (!run || (reader == Reader::Viewer && run->length != plane)) return std::nullopt;
        return compact_plane(marker::Raw, w, h, run->value, run->length);
    }

    QpxFormula q;
    q.width_ = be16(&f[5]), q.height_ = be16(&f[7]);
    if (q.width_ == 0 || q.height_ == 0) return std::nullopt;
    const uint8_t mark = f[4];
    switch (mark) {
        case marker::Solid:
            if (f.size() < kSolidSize) return std::nullopt;
            q.colours_[0] = rgb_at_offset(f, 9);
            return q;
        case marker::RepeatRow: {
            if (f.size() < kRepeatRowHeader) return std::nullopt;
            const uint32_t n = f[10];
            q.period_ = f[9] == 0 ? 1 : f[9];
            // Row y takes colour y mod p: the first min(H, p) colours must be there.
            if (f.size() < kRepeatRowHeader + 3 * size_t(n) || std::min(q.height_, q.period_) > n)
                return std::nullopt;
            q.kind_ = Kind::RowColours;
            for (uint32_t k = 0; k < n; ++k)
                q.colours_[k] = rgb_at_offset(f, kRepeatRowHeader + 3 * size_t(k));
            return q;
        }
        case marker::LinearGrad:
            if (f.size() < kLinearGradSize || (f[10] != kAlongRows && f[10] != kDownColumns))
                return std::nullopt;
            q.kind_ = f[10] == kAlongRows ? Kind::AlongRows : Kind::DownColumns;
            q.colours_[0] = rgb_at_offset(f, 11);
            q.colours_[1] = rgb_at_offset(f, 14);
            return q;
        case marker::Hybrid:
            return read_hybrid(f, depth);
        default:
            break;
    }
    if (mark < marker::Raw || mark > marker::GreyLast || f.size() == kCompactHeader) return std::nullopt;
    const auto run = constant_payload(f.subspan(kCompactHeader), uint64_t(q.width_) * q.height_ * 3);
    if (!run) return std::nullopt;
    return compact_plane(mark, q.width_, q.height_, run->value, run->length);
}

// The Hybrid reader's checks in its order: the header, the embedded stream and the bitmap within the
// stream, the nesting, an embedded picture of the same size.
std::optional<QpxFormula> QpxFormula::read_hybrid(ByteSpan f, int depth) {
    if (f.size() < kHybridHeader || depth + 1 > kMaxHybridNesting) return std::nullopt;
    const uint32_t w = be16(&f[5]), h = be16(&f[7]);
    const uint64_t n = le32(&f[9]);
    const uint64_t blocks = ceil_div<uint64_t>(w, kBlockSide) * ceil_div<uint64_t>(h, kBlockSide);
    const uint64_t m = ceil_div<uint64_t>(blocks, 8);
    if (kHybridHeader + n + m > f.size()) return std::nullopt;
    auto q = read_stream(f.subspan(kHybridHeader, size_t(n)), Reader::Codec, depth + 1);
    if (!q || q->width_ != w || q->height_ != h) return std::nullopt;
    const size_t bitmap_at = size_t(kHybridHeader + n);
    q->corrections_.push_back({f.subspan(bitmap_at, size_t(m)), f.subspan(bitmap_at + size_t(m))});
    return q;
}

std::array<uint8_t, 3> QpxFormula::rgb_at(uint32_t x, uint32_t y) const {
    const Rgb& a = colours_[0];
    const Rgb& b = colours_[1];
    switch (kind_) {
        case Kind::OneColour:
            break;
        case Kind::RowColours:
            return colours_[y % period_];
        case Kind::AlongRows:
            return {ramp(a[0], b[0], x, width_), ramp(a[1], b[1], x, width_), ramp(a[2], b[2], x, width_)};
        case Kind::DownColumns:
            return {ramp(a[0], b[0], y, height_), ramp(a[1], b[1], y, height_), ramp(a[2], b[2], y, height_)};
        case Kind::Plane: {
            // Left deltas: row 0 sums its deltas from the left, every later row starts from the pixel
            // above, and only the run's bytes are summed. Colour differences change whole pixels only.
            const uint8_t v = a[0];
            const uint64_t first = (uint64_t(y) * width_ + x) * 3;
            const uint8_t run_byte =
                transform_ == Transform::LeftDeltas ? uint8_t((uint64_t(x) + y + 1) * v) : v;
            if (transform_ == Transform::ColorDiff && first + 3 <= run_) {
                const uint8_t g = uint8_t(std::clamp(int(v) + int(int8_t(v)), 0, 255));
                return {v, g, g};
            }
            Rgb p{};
            for (uint64_t c = 0; c < 3; ++c) p[c] = first + c < run_ ? run_byte : 0;
            return p;
        }
    }
    return a;
}

Result<bool> QpxFormula::correct_samples(RgbaBuffer& target, uint32_t d) const {
    StopPoll never;
    return correct_samples(target, d, never);
}

Result<bool> QpxFormula::correct_samples(RgbaBuffer& target, uint32_t d, StopPoll& stop) const {
    for (const Corrections& c : corrections_) {
        auto applied = apply(c, target, d, stop);
        if (!applied || !*applied) return applied;
    }
    return true;
}

// One Hybrid stream's corrections: byte i of the inflated stream belongs to the marked block of rank
// i / 192 (its set bits before it in the bitmap), pixel (i mod 192) / 3 of it row by row, channel i mod 3;
// a byte r turns p into p + r − 128, limited to 0 to 255, as far as the stream and 192 bytes a marked
// block go.
Result<bool> QpxFormula::apply(const Corrections& c, RgbaBuffer& target, uint32_t d,
                               StopPoll& stop) const {
    const uint64_t bw = ceil_div<uint64_t>(width_, kBlockSide),
                   blocks = bw * ceil_div<uint64_t>(height_, kBlockSide);
    const uint64_t marked = BitRank(c.bitmap).before(blocks);
    if (c.tail.empty() || marked == 0) return true;
    // The reader inflates the marked blocks' bytes and one more.
    auto whole = inflate_as_far_as(c.tail, marked * kBlockBytes + 1, stop);
    if (!whole) return whole.err();
    if (whole->outcome != WholeStream::Inflates) return whole->outcome == WholeStream::Ignored;
    const uint64_t usable = std::min(whole->length, marked * kBlockBytes);

    const uint32_t cols = std::min(ceil_div(width_, d), target.width);
    const uint32_t rows = std::min(ceil_div(height_, d), target.height);
    const std::vector<BlockSamples> block_cols = block_samples(cols, d);
    ZlibReader z(c.tail);
    Bytes chunk(kInflateChunk);
    uint64_t read = 0;  // inflated bytes taken from z
    BitRank rank(c.bitmap);
    for (const BlockSamples& by : block_samples(rows, d)) {
        if (stop(size_t(cols) * 4)) return stopped_error();
        for (const BlockSamples& bx : block_cols) {
            const uint64_t k = by.block * bw + bx.block;
            if (!rank.marked(k)) continue;
            const uint64_t at = rank.before(k) * kBlockBytes;
            if (at >= usable) return true;  // later blocks' bytes lie further on
            while (read < at) {
                const size_t skip = size_t(std::min<uint64_t>(chunk.size(), at - read));
                if (stop(skip)) return stopped_error();
                auto n = z.read(std::span<uint8_t>(chunk.data(), skip));
                if (!n) return n.err();
                if (*n < skip) return false;  // not reached: the stream inflated whole before
                read += skip;
            }
            const size_t have = size_t(std::min(kBlockBytes, usable - at));
            auto n = z.read(std::span<uint8_t>(chunk.data(), have));
            if (!n) return n.err();
            if (*n < have) return false;
            read += have;
            for (uint32_t k_row = by.first; k_row < by.first + by.count; ++k_row) {
                const uint64_t dy = uint64_t(k_row) * d - by.block * kBlockSide;
                uint8_t* row = target.pixels.data() + size_t(k_row) * target.width * 4;
                for (uint32_t j = bx.first; j < bx.first + bx.count; ++j) {
                    const uint64_t dx = uint64_t(j) * d - bx.block * kBlockSide;
                    const uint64_t i = (dy * kBlockSide + dx) * 3;
                    for (uint64_t ch = 0; ch < 3 && i + ch < have; ++ch) {
                        uint8_t& p = row[size_t(j) * 4 + ch];
                        p = uint8_t(std::clamp(int(p) + int(chunk[size_t(i + ch)]) - 128, 0, 255));
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace qpx::app

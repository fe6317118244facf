// Streams computed at the pixels asked for, table in the header.
#include "image_files/qpx_formula.h"

#include <algorithm>
#include <cmath>

#include "image_files/qpx_layout.h"

namespace qpx::app {
namespace {

using namespace qpx_layout;

constexpr size_t kSolidSize = 12;
constexpr size_t kRepeatRowHeader = 11;
constexpr size_t kLinearGradSize = 17;
constexpr uint8_t kAlongRows = 1, kDownColumns = 2;
constexpr size_t kOneSymbolBlock = 20;  // the shortest block of one symbol its reader accepts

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

// The value of a rANS block of one symbol that codes exactly `count` bytes, in the form its reader
// accepts:
//   0 'A'   1 count u32 BE   5 symbol count u16 BE (1)   7 the symbol   8 C[0] u32 BE (4096 at most)
//   12 C[1] u32 BE (4096)    16 renormalisation bytes, then the final state u32 BE (20 bytes or more)
// Every slot of its table belongs to the one symbol, so every byte decodes to it, whatever the state.
std::optional<uint8_t> one_value_block(ByteSpan block, uint64_t count) {
    if (block.size() < kOneSymbolBlock || block[0] != kRansTag || be32(&block[1]) != count ||
        be16(&block[5]) != 1)
        return std::nullopt;
    if (be32(&block[8]) > kRansTotal || be32(&block[12]) != kRansTotal) return std::nullopt;
    return block[7];
}

}  // namespace

std::optional<QpxFormula> QpxFormula::read(ByteSpan f) {
    if (!is_vrw0(f) || f.size() < kCompactHeader) return std::nullopt;
    QpxFormula q;
    if (f[4] < 0x80) {  // a container: only its raw rows, as a rANS block of one value
        if (f.size() < kContainerHeader || is_striped(f) || codec_reads_container(f[5])) return std::nullopt;
        q.width_ = le32(&f[6]), q.height_ = le32(&f[10]);
        const uint64_t len = le32(&f[14]);
        if (!side_ok(q.width_) || !side_ok(q.height_) || kContainerHeader + len > f.size())
            return std::nullopt;
        const auto v =
            one_value_block(f.subspan(kContainerHeader, size_t(len)), uint64_t(q.width_) * q.height_ * 3);
        if (!v) return std::nullopt;
        q.colours_[0] = {*v, *v, *v};
        return q;
    }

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
        default:
            break;
    }
    if (mark < marker::Raw || mark > marker::GreyLast) return std::nullopt;
    const auto v = one_value_block(f.subspan(kCompactHeader), uint64_t(q.width_) * q.height_ * 3);
    if (!v) return std::nullopt;
    if (mark == marker::LeftDelta) {
        q.kind_ = Kind::LeftDeltas;
        q.colours_[0] = {*v, *v, *v};
    } else if (mark == marker::ColorDiff) {  // G and B as signed differences to R
        const uint8_t g = uint8_t(std::clamp(int(*v) + int(int8_t(*v)), 0, 255));
        q.colours_[0] = {*v, g, g};
    } else if (mark >= marker::GreyFirst) {
        q.colours_[0] = {128, 128, 128};
    } else {
        q.colours_[0] = {*v, *v, *v};
    }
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
        case Kind::LeftDeltas: {
            // Row 0 sums its deltas from the left; every later row starts from the pixel above.
            const uint8_t c = uint8_t((uint64_t(x) + y + 1) * a[0]);
            return {c, c, c};
        }
    }
    return a;
}

}  // namespace qpx::app

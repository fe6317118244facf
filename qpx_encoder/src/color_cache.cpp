// ColorCacheP14 stream (0x97): a 32-slot cache of recent colours; hits are one-byte slot references,
// misses are coded as one row by the predictor row coder.
//
//   0   magic "VRW\0"
//   4   marker 0x97
//   5   width  u16 big-endian
//   7   height u16 big-endian
//   9   one zlib stream (level 9) to the end, holding the payload:
//         0            96   cache table: slot i's colour R G B after the last pixel (0 0 0 if never filled)
//         96           2    k: row-mode count, u16 big-endian (written: 1)
//         98           k    row modes (written: the miss row's mode)
//         98+k         4    F: index byte count, u32 little-endian (written: W x H, the only F read)
//         102+k        F    index bytes, one per pixel: 0x00 miss, 0x80 + slot hit
//         102+k+F      4    L: residual byte count, u32 little-endian (written: 6 x misses)
//         106+k+F      L    residuals: int16 little-endian R G B per miss colour, misses in pixel order,
//                           against predict14(mode, previous miss colour, 0, 0) (first: 0 0 0)
// Slot of a colour: (5R + 9G + 9B) & 31. The reader seeds its cache with the 32 table colours, then
// replays the pixels: a miss takes the next rebuilt miss colour (clamp of the 16-bit wrapped sum) and
// enters the cache, a hit copies its slot (an index byte >= 0x80 names slot byte & 0x1F). It rejects, in
// this order: length <= 8 "data too short"; W or H 0 "invalid dims {}x{}"; W x H x 3 above the decode
// limit; inflate failure "ColorCacheP14 zlib: {}"; payload truncated before each field ("truncated cache
// table", "truncated mode count", "truncated row modes", "truncated index_bytes len"); F other than
// W x H, the only F a writer puts, "index_bytes_len {} < pixel count {}" or "index_bytes_len {} > pixel
// count {}"; "truncated index_bytes", "truncated residuals len"; L other than 6 x (index bytes below
// 0x80) "residuals size mismatch: {} miss pixels need {} bytes, got {}"; "truncated residuals"; a hit on
// an empty slot "invalid cache index {} at pixel {}". Messages other than the zlib one begin
// "ColorCacheP14: ". A refused F or L ends the reading where it is read, and the reading ends after the
// last residual: nothing after that is inflated (nor checked), but for a payload small enough to be
// inflated whole (at most what a stream for W x H pixels can hold).
#include "color_cache.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bytes.h"
#include "compact_input.h"
#include "deflate.h"
#include "framing.h"
#include "p14_stream.h"
#include "predictor14.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr size_t kSlots = 32;
constexpr size_t kTableBytes = kSlots * 3;
constexpr uint8_t kHit = 0x80;
constexpr uint64_t kGateSample = 4096;  // pixels the encode entry's gate looks at
constexpr double kGateHitRatio = 0.15;

uint8_t cache_slot(const uint8_t* c) { return uint8_t((5 * c[0] + 9 * c[1] + 9 * c[2]) & 31); }

struct ColorCache {
    std::array<std::array<uint8_t, 3>, kSlots> colour{};
    std::array<bool, kSlots> valid{};

    bool holds(uint8_t slot, const uint8_t* c) const {
        return valid[slot] && colour[slot][0] == c[0] && colour[slot][1] == c[1] && colour[slot][2] == c[2];
    }
    void insert(uint8_t slot, const uint8_t* c) {
        valid[slot] = true;
        colour[slot] = {c[0], c[1], c[2]};
    }
};

// The payload parsed as it inflates: the W x H index bytes and the miss colours they use, rebuilt as
// their residuals arrive. Reading ends at a count the picture refuses (F other than W x H, L other
// than 6 x the misses; finish() says which) and after the last residual: nothing after it is read or
// checked.
class PayloadReader {
public:
    // The index bytes kept have their room from the start, so that they are never moved as they come.
    explicit PayloadReader(uint64_t pixels) : pixels_(pixels) { index_.reserve(size_t(pixels)); }

    void feed(ByteSpan chunk) {
        total_ += chunk.size();
        size_t pos = 0;
        while (pos < chunk.size()) {
            const ByteSpan rest = chunk.subspan(pos);
            switch (stage_) {
                case Stage::Table: pos += fill(table_.data(), kTableBytes, rest, Stage::ModeCount); break;
                case Stage::ModeCount: pos += fill(word_.data(), 2, rest, Stage::Modes); break;
                case Stage::Modes: pos += take_modes(rest); break;
                case Stage::IndexLen: pos += fill(word_.data(), 4, rest, Stage::Index); break;
                case Stage::Index: pos += take_index(rest); break;
                case Stage::ResidualLen: pos += fill(word_.data(), 4, rest, Stage::Residuals); break;
                case Stage::Residuals: pos += take_residuals(rest); break;
                case Stage::Tail: pos = chunk.size(); break;
            }
        }
    }

    // Whether every field has been read: bytes after the residuals are not needed.
    bool complete() const { return stage_ == Stage::Tail; }

    // The checks after inflating, in the stream's field order; then the pixels, counted on the poll.
    Result<DecodedImage> finish(uint32_t width, uint32_t height, StopPoll& stop) {
        // Each field is read only once the total shows it is there. The sums add a 16-bit count, two
        // 32-bit lengths and small constants: far inside 64 bits.
        const uint64_t k = mode_count_;
        if (total_ < kTableBytes) return fail("truncated cache table");
        if (total_ < 98) return fail("truncated mode count");
        if (total_ < 98 + k) return fail("truncated row modes");
        if (total_ < 102 + k) return fail("truncated index_bytes len");
        if (index_len_ < pixels_) return fail(strf("index_bytes_len {} < pixel count {}", index_len_, pixels_));
        if (index_len_ > pixels_)
            return fail(strf("index_bytes_len {} > pixel count {}", index_len_, pixels_));
        if (total_ < 102 + k + index_len_) return fail("truncated index_bytes");
        if (total_ < 106 + k + index_len_) return fail("truncated residuals len");
        if (residual_len_ != 6 * misses_)
            return fail(strf("residuals size mismatch: {} miss pixels need {} bytes, got {}", misses_, 6 * misses_,
                             residual_len_));
        if (total_ < 106 + k + index_len_ + 6 * misses_) return fail("truncated residuals");

        // Slots hold their colour in the low three bytes and bit 24 once filled; each pixel is stored as
        // four bytes, the fourth overwritten by the next pixel (one spare byte at the end).
        constexpr uint32_t kFilled = 1u << 24;
        std::array<uint32_t, kSlots> slots{};
        auto pack = [](const uint8_t* c) {
            return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | kFilled;
        };
        for (size_t i = 0; i < kSlots; ++i) slots[cache_slot(&table_[3 * i])] = pack(&table_[3 * i]);
        auto zeroed = zeroed_bytes(size_t(pixels_) * 3 + 1, stop);
        if (!zeroed) return zeroed.err();
        Bytes& out = *zeroed;
        const uint8_t* miss = miss_colours_.data();
        uint8_t* px = out.data();
        for (uint64_t p = 0; p < pixels_;) {
            const uint64_t run = std::min(pixels_ - p, kStopPollStep / 4);
            for (const uint64_t end = p + run; p < end; ++p, px += 3) {
                const uint8_t v = index_[p];
                uint32_t colour;
                if (v >= kHit) {
                    colour = slots[v & 0x1F];
                    if (colour == 0) return fail(strf("invalid cache index {} at pixel {}", v & 0x1F, p));
                } else {
                    colour = pack(miss);
                    slots[cache_slot(miss)] = colour;
                    miss += 3;
                }
                std::memcpy(px, &colour, 4);
            }
            if (stop(4 * run)) return stopped_error();
        }
        out.pop_back();
        return DecodedImage{std::move(out), width, height, method::Predict14Tans{height, std::move(modes_)}};
    }

private:
    enum class Stage { Table, ModeCount, Modes, IndexLen, Index, ResidualLen, Residuals, Tail };

    static Error fail(const std::string& what) { return Error{"ColorCacheP14: " + what}; }

    // Copies into a fixed field; on completion moves to `next` (through the field's own handling).
    size_t fill(uint8_t* field, size_t size, ByteSpan rest, Stage next) {
        const size_t n = std::min(size - got_, rest.size());
        std::copy_n(rest.begin(), n, field + got_);
        got_ += n;
        if (got_ == size) {
            got_ = 0;
            complete(next);
        }
        return n;
    }

    void complete(Stage next) {
        stage_ = next;
        if (next == Stage::Residuals) miss_mode_ = modes_.empty() ? 0 : modes_[0];
        if (next == Stage::Modes) {
            mode_count_ = load_be16(word_.data());
            if (mode_count_ == 0) stage_ = Stage::IndexLen;
        } else if (next == Stage::Index) {
            index_len_ = load_le32(word_.data());
            if (index_len_ != pixels_) stage_ = Stage::Tail;  // refused by finish()
        } else if (next == Stage::Residuals) {
            residual_len_ = load_le32(word_.data());
            if (residual_len_ != 6 * misses_ || misses_ == 0) stage_ = Stage::Tail;
        }
    }

    size_t take_modes(ByteSpan rest) {
        const size_t n = std::min<size_t>(mode_count_ - modes_.size(), rest.size());
        modes_.insert(modes_.end(), rest.begin(), rest.begin() + std::ptrdiff_t(n));
        if (modes_.size() == mode_count_) stage_ = Stage::IndexLen;
        return n;
    }

    size_t take_index(ByteSpan rest) {
        const size_t n = size_t(std::min<uint64_t>(index_len_ - index_.size(), rest.size()));
        for (size_t i = 0; i < n; ++i) misses_ += rest[i] < kHit;
        index_.insert(index_.end(), rest.begin(), rest.begin() + std::ptrdiff_t(n));
        if (index_.size() == index_len_) stage_ = Stage::ResidualLen;
        return n;
    }

    size_t take_residuals(ByteSpan rest) {
        const size_t n = size_t(std::min<uint64_t>(residual_len_ - residual_seen_, rest.size()));
        // One colour per miss (so no more than the checked image); the room is taken as the colours
        // come (rebuild_misses), so that no large fill happens at once.
        if (miss_colours_.capacity() == 0) miss_colours_.reserve(size_t(3 * misses_));
        size_t i = 0;
        while (i < n && rebuilt_ < misses_) {
            if (pending_len_ == 0 && n - i >= 6) {
                // Whole colours straight from the chunk.
                const uint64_t count = std::min<uint64_t>((n - i) / 6, misses_ - rebuilt_);
                rebuild_misses(rest.data() + i, count);
                i += size_t(count) * 6;
                continue;
            }
            // A colour's six bytes gathered across chunks.
            pending_[pending_len_++] = rest[i++];
            if (pending_len_ < 6) continue;
            pending_len_ = 0;
            rebuild_misses(pending_.data(), 1);
        }
        residual_seen_ += n;
        if (residual_seen_ == residual_len_ || rebuilt_ == misses_) stage_ = Stage::Tail;
        return n;
    }

    // The next `count` miss colours from their residuals (6 bytes each). Each is predicted by mode
    // miss_mode_ of Predict14 from the previous miss colour (0 0 0 before the first), with b = c = 0:
    // a row of its own, anchor 0. The previous colour is kept in registers.
    void rebuild_misses(const uint8_t* r, uint64_t count) {
        miss_colours_.resize(size_t(3 * (rebuilt_ + count)));
        uint8_t* out = miss_colours_.data() + 3 * rebuilt_;
        const uint8_t zero[3] = {0, 0, 0};
        const uint8_t* before = rebuilt_ == 0 ? zero : out - 3;
        with_mode<14>(miss_mode_, [&](auto m) {
            constexpr int M = decltype(m)::value;
            int a0 = before[0], a1 = before[1], a2 = before[2];
            for (uint64_t k = 0; k < count; ++k, r += 6, out += 3) {
                a0 = rebuilt_channel(predict14_channel(M, a0, 0, 0), r);
                a1 = rebuilt_channel(predict14_channel(M, a1, 0, 0), r + 2);
                a2 = rebuilt_channel(predict14_channel(M, a2, 0, 0), r + 4);
                out[0] = uint8_t(a0);
                out[1] = uint8_t(a1);
                out[2] = uint8_t(a2);
            }
        });
        rebuilt_ += count;
    }

    uint8_t miss_mode_ = 0;  // the miss colours' Predict14 mode: the first row mode (0 without one)

    const uint64_t pixels_;
    Stage stage_ = Stage::Table;
    uint64_t total_ = 0;
    size_t got_ = 0;  // bytes of the current fixed field
    std::array<uint8_t, kTableBytes> table_{};
    std::array<uint8_t, 4> word_{};
    size_t mode_count_ = 0;
    Bytes modes_;
    uint64_t index_len_ = 0;
    Bytes index_;          // the W x H index bytes
    uint64_t misses_ = 0;  // index bytes below 0x80
    uint64_t residual_len_ = 0, residual_seen_ = 0;
    std::array<uint8_t, 6> pending_{};  // one miss colour's residual bytes
    size_t pending_len_ = 0;
    uint64_t rebuilt_ = 0;
    Bytes miss_colours_;                 // R G B per rebuilt miss colour
};

}  // namespace

bool color_cache_gate(ByteSpan pixels, uint32_t width, uint32_t height) {
    const uint64_t n = std::min<uint64_t>(uint64_t(width) * height, pixels.size() / 3);
    if (n < 2) return false;
    const uint64_t sample = std::min(n, kGateSample);
    ColorCache cache;
    uint64_t hits = 0;
    for (uint64_t p = 0; p < sample; ++p) {
        const uint8_t* c = pixels.data() + 3 * p;
        const uint8_t slot = cache_slot(c);
        if (cache.holds(slot, c)) ++hits;
        else cache.insert(slot, c);
    }
    return double(hits) / double(sample) > kGateHitRatio;
}

Result<EncodeResult> encode_color_cache_p14(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget) {
    if (uint64_t(width) * height == 0) return Error{"Empty image"};
    if (auto st = check_compact_input("ColorCacheP14", pixels, width, height); !st) return st.err();
    const uint64_t n = uint64_t(width) * height;
    // The payload is built in place: the table (filled last), one mode, the index bytes, then the miss
    // colours' residuals.
    constexpr size_t kIndexAt = kTableBytes + 2 + 1 + 4;
    Bytes payload(size_t(kIndexAt + n + 4));
    ColorCache cache;
    Bytes misses;
    for (uint64_t p = 0; p < n; ++p) {
        const uint8_t* c = pixels.data() + 3 * p;
        const uint8_t slot = cache_slot(c);
        if (cache.holds(slot, c)) {
            payload[size_t(kIndexAt + p)] = uint8_t(kHit + slot);
        } else {
            misses.insert(misses.end(), c, c + 3);
            cache.insert(slot, c);
        }
    }
    const uint64_t miss_count = misses.size() / 3;
    if (6 * miss_count > UINT32_MAX) return Error{"ColorCacheP14: too many misses for the residual length field"};
    const uint32_t residual_len = uint32_t(6 * miss_count);
    for (size_t s = 0; s < kSlots; ++s) std::copy_n(cache.colour[s].begin(), 3, payload.begin() + std::ptrdiff_t(3 * s));
    set_be16(payload, kTableBytes, 1);
    // The misses are coded as one row (width = miss count) with a zero anchor.
    const uint8_t zero[3] = {0, 0, 0};
    const uint8_t mode = choose_predict14_mode(misses.data(), zero, uint32_t(miss_count));
    payload[kTableBytes + 2] = mode;
    set_le32(payload, kTableBytes + 3, uint32_t(n));
    set_le32(payload, size_t(kIndexAt + n), residual_len);
    const size_t residuals_at = payload.size();
    payload.insert(payload.end(), size_t(residual_len), uint8_t(0));
    predict14_row_le(mode, misses.data(), zero, uint32_t(miss_count), payload.data() + residuals_at);
    Bytes().swap(misses);

    Bytes stream = write_marker_header(marker::ColorCacheP14, width, height);
    if (budget <= stream.size() || !zlib_compress_append(stream, payload, 9, budget - stream.size()))
        return Error{strf("ColorCacheP14: stream longer than {} bytes", budget)};
    return make_encode_result(std::move(stream), method::Predict14Tans{height, {mode}}, pixels.size());
}

Result<DecodedImage> decode_color_cache_p14(ByteSpan stream, const DecodeContext& ctx) {
    if (stream.size() <= 8) return Error{"ColorCacheP14: data too short"};
    const auto [w, h] = read_marker_dims(stream);
    if (w == 0 || h == 0) return Error{strf("ColorCacheP14: invalid dims {}x{}", w, h)};
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();
    // Inflated whole when the payload holds no more than a stream for W x H pixels can (as every
    // writer's); a longer one is read again in pieces, as far as the end of its residuals or a count
    // the picture refuses. Images whose payload may pass the reader's whole-inflation allowance are
    // read in pieces at once.
    const uint64_t n = uint64_t(w) * h;
    const ByteSpan payload = stream.subspan(kMarkerHeaderSize);
    const uint64_t most = kTableBytes + 2 + 0xFFFF + 4 + n + 4 + 6 * n;
    PayloadReader reader(n);
    bool whole = false;
    if (most <= ctx.whole_inflate_max) {
        auto z = zlib_inflate_view(payload, most, ZlibOutput::Pieces, &ctx.stop);
        if (!z && z.stopped()) return z.err();
        // A fault may lie past the end of the residuals, which the reading in pieces does not reach:
        // that reading tells.
        whole = z && z->total() <= most;
        if (whole) {
            const ByteSpan data = z->data();
            auto fed = for_each_row(data.size(), kStopPollStep, ctx.stop, [&](uint64_t start, uint64_t end) {
                reader.feed(data.subspan(start, end - start));
            });
            if (!fed) return fed.err();
        }
    }
    if (!whole) {
        auto total = zlib_inflate_each(
            payload,
            [&](ByteSpan chunk) {
                reader.feed(chunk);
                return !reader.complete();
            },
            &ctx.stop);
        if (!total) return total.err("ColorCacheP14 zlib: ");
    }
    return reader.finish(w, h, ctx.stop);
}

DecodeMemory color_cache_memory(ByteSpan stream) {
    if (stream.size() <= 8) return {};
    const auto [w, h] = read_marker_dims(stream);
    if (w == 0 || h == 0) return {};
    const uint64_t n = uint64_t(w) * h;
    const uint64_t most = kTableBytes + 2 + 0xFFFF + 4 + n + 4 + 6 * n;
    const uint64_t whole =
        most <= kWholeInflateMax ? inflate_room(most, stream.size() - kMarkerHeaderSize) : 0;
    const uint64_t parsed = n + 3 * n + 0xFFFF;  // index bytes, miss colours (every pixel at worst), modes
    return {3 * n, parsed + std::max(whole, 3 * n + 1)};
}

}  // namespace qpx

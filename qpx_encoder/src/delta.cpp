// Raw and left-delta compact streams: writers and the compact reader.
#include "delta.h"

#include <algorithm>

#include "bytes.h"
#include "deflate.h"
#include "entropy.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr uint64_t kAutoZlibOnly = 512 * 1024;     // compress_auto: zlib alone above this
constexpr uint64_t kTunedAbove = 3ull << 20;       // encode_delta_zlib: tuning applies above 3 MiB
constexpr uint64_t kHugeDeltaOnly = 50ull << 20;   // one level-3 delta payload above 50 MiB
constexpr int kAutoLevel = 6;

Bytes compact_stream(uint8_t mark, uint32_t width, uint32_t height, const Bytes& payload) {
    Bytes out = write_marker_header(mark, width, height);
    out.reserve(out.size() + payload.size());
    put_bytes(out, payload);
    return out;
}

Status check_compact_sides(uint32_t width, uint32_t height) {
    if (exceeds_compact_sides(width, height))
        return Error{strf("Image {}x{} does not fit a compact stream (sides up to 65535)", width, height)};
    return {};
}

// Appends a zlib payload of `bytes` at `level` within `room` bytes: the shared stream when it is the
// same one (the pixels at level 6), else a fresh compression.
bool append_zlib(Bytes& out, ByteSpan bytes, int level, uint64_t room, SharedRawDeflate* shared) {
    if (shared != nullptr && level == kAutoLevel) {
        const Bytes& z = shared->get();
        if (z.size() > room) return false;
        put_bytes(out, z);
        return true;
    }
    return zlib_compress_append(out, bytes, level, room);
}

// compress_auto of `bytes` appended within `room`: false when the payload it would choose is longer.
bool append_auto(Bytes& out, ByteSpan bytes, uint64_t room, SharedRawDeflate* shared) {
    if (bytes.size() > kAutoZlibOnly) return append_zlib(out, bytes, kAutoLevel, room, shared);
    // zlib is kept only when strictly shorter than RLE_RANS, so it needs no more room than that.
    const Bytes e = encode_rle_rans(bytes);
    const uint64_t beats_rle_rans = std::min<uint64_t>(room, e.size() - 1);
    if (!e.empty() && append_zlib(out, bytes, kAutoLevel, beats_rle_rans, shared)) return true;
    if (e.size() > room) return false;
    put_bytes(out, e);
    return true;
}

}  // namespace

const Bytes& SharedRawDeflate::get() {
    std::lock_guard lock(mutex_);  // the first caller compresses, the others wait for it
    if (!made_) {
        stream_ = zlib_compress(pixels_, kAutoLevel).value();
        made_ = true;
    }
    return stream_;
}

void SharedRawDeflate::done() {
    std::lock_guard lock(mutex_);
    if (users_ > 0 && --users_ == 0) {
        Bytes().swap(stream_);
        made_ = false;
    }
}

TuningValues tuning_in_effect(uint64_t pixel_bytes, const TuningValues& tuning) {
    TuningValues t;
    t.raw_lv = tuning.raw_lv;  // the raw stream's level, at every size
    if (pixel_bytes <= kTunedAbove) return t;
    t.use_rans = tuning.use_rans != 0 ? 1 : 0;
    if (tuning.custom_strategy != 0) {
        t.custom_strategy = 1;
        t.delta_lv = tuning.delta_lv;
    }
    return t;
}

bool takes_shared_raw(const DeltaPart& part) {
    return !part.delta && !part.rans && (part.level == 0 || part.level == kAutoLevel);
}

Result<EncodeResult> enc_raw(ByteSpan pixels, uint32_t width, uint32_t height, const TuningValues& tuning,
                             uint64_t budget, SharedRawDeflate* shared) {
    if (auto st = check_compact_sides(width, height); !st) return st.err();
    const int level = (tuning.raw_lv >= 1 && tuning.raw_lv <= 9) ? tuning.raw_lv : kAutoLevel;
    Bytes out = write_marker_header(marker::Raw, width, height);
    if (budget <= out.size() || !append_zlib(out, pixels, level, budget - out.size(), shared))
        return Error{strf("raw stream longer than {} bytes", budget)};
    return make_encode_result(std::move(out), method::RawZlib{}, pixels.size());
}

Bytes delta_filter(ByteSpan pixels, uint32_t width) {
    const size_t row = size_t(width) * 3;
    const size_t rows = (pixels.size() / 3) / width;
    Bytes out(rows * row);
    const uint8_t* in = pixels.data();
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* cur = in + y * row;
        uint8_t* dst = out.data() + y * row;
        for (size_t c = 0; c < 3; ++c) dst[c] = y == 0 ? cur[c] : uint8_t(cur[c] - in[(y - 1) * row + c]);
        for (size_t i = 3; i < row; ++i) dst[i] = uint8_t(cur[i] - cur[i - 3]);
    }
    return out;
}

namespace {

// Left deltas of b[from, end) undone: whole pixels with the three running sums in registers (a byte
// store may alias anything, so sums read back from memory would wait for the store), then the bytes
// of a last partial pixel.
void undo_left_run(uint8_t* b, size_t from, size_t end) {
    if (from < 3 || from >= end) return;
    uint8_t r = b[from - 3], g = b[from - 2], bl = b[from - 1];
    size_t i = from;
    for (; i + 3 <= end; i += 3) {
        r = uint8_t(r + b[i]);
        g = uint8_t(g + b[i + 1]);
        bl = uint8_t(bl + b[i + 2]);
        b[i] = r;
        b[i + 1] = g;
        b[i + 2] = bl;
    }
    for (; i < end; ++i) b[i] = uint8_t(b[i] + b[i - 3]);
}

}  // namespace

Status undo_left_delta(Bytes& buf, size_t n, size_t row, StopPoll& stop) {
    // Row 0: the first pixel as stored, then left deltas; later rows start from the row above.
    uint8_t* b = buf.data();
    return for_each_row(n, row, stop, [&](size_t start, size_t end) {
        if (start == 0) {
            undo_left_run(b, 3, end);
            return;
        }
        for (size_t i = start; i < std::min(end, start + 3); ++i) b[i] = uint8_t(b[i] + b[i - row]);
        undo_left_run(b, start + 3, end);
    });
}

Bytes compress_auto(ByteSpan bytes) {
    Bytes out;
    append_auto(out, bytes, kNoBudget, nullptr);
    return out;
}

std::optional<Bytes> compress_stage(bool use_rans, ByteSpan bytes, int level) {
    if (use_rans) return encode_rle_rans(bytes);
    auto z = zlib_compress(bytes, std::min(level, 9));
    if (!z) return std::nullopt;
    return std::move(z).value();
}

Result<EncodeResult> pick_delta_or_raw(std::optional<Bytes> delta, std::optional<Bytes> raw, uint32_t width,
                                       uint32_t height, uint64_t pixel_bytes) {
    if (!delta && !raw) return Error{"All compression paths failed"};
    const bool take_raw = raw && (!delta || raw->size() < delta->size());
    Bytes stream = take_raw ? compact_stream(marker::Raw, width, height, *raw)
                            : compact_stream(marker::Delta, width, height, *delta);
    return make_encode_result(std::move(stream), method::DeltaZlib{}, pixel_bytes);
}

std::vector<DeltaPart> delta_zlib_parts(uint64_t pixel_bytes, const TuningValues& tuning) {
    const DeltaPart auto_delta{true, 0, false, method::DeltaZlib{}}, auto_raw{false, 0, false, method::DeltaZlib{}};
    if (pixel_bytes <= kTunedAbove) return {auto_delta, auto_raw};
    // Above 3 MiB every payload is compressed by compress_stage, RLE_RANS when use_rans is on. Its zlib
    // does not fail, so the tuned branches never fall back to the small-image pair.
    const bool rans = tuning.use_rans != 0;
    auto delta_at = [&](int level) { return DeltaPart{true, level, rans, method::DeltaZlib{}}; };
    auto raw_at = [&](int level, EncodeMethod m) { return DeltaPart{false, level, rans, std::move(m)}; };
    if (!tuning.custom_strategy) {
        if (pixel_bytes > kHugeDeltaOnly) return {delta_at(3)};
        return {delta_at(6), raw_at(3, method::DeltaZlib{})};
    }
    const int dl = tuning.delta_lv, rl = tuning.raw_lv;
    if (dl != 0 && rl != 0) return {delta_at(dl), raw_at(rl, method::DeltaZlib{})};
    if (dl != 0) return {delta_at(dl)};
    if (rl != 0) return {raw_at(rl, method::RawZlib{})};
    return {auto_delta, auto_raw};
}

std::optional<EncodeResult> encode_delta_part(ByteSpan pixels, uint32_t width, uint32_t height,
                                              const DeltaPart& part, uint64_t budget, SharedRawDeflate* shared) {
    Bytes out = write_marker_header(part.delta ? marker::Delta : marker::Raw, width, height);
    if (budget <= out.size()) return std::nullopt;
    const uint64_t room = budget - out.size();
    Bytes filtered;
    if (part.delta) filtered = delta_filter(pixels, width);
    const ByteSpan bytes = part.delta ? ByteSpan(filtered) : pixels;
    SharedRawDeflate* same = part.delta ? nullptr : shared;
    bool kept;
    if (part.delta && !part.rans && (part.level != 0 || bytes.size() > kAutoZlibOnly)) {
        // The delta bytes alone at one zlib level: released once deflated.
        kept = zlib_compress_append_consuming(out, std::move(filtered), part.level == 0 ? kAutoLevel : std::min(part.level, 9),
                                              room);
    } else if (part.level == 0) {
        kept = append_auto(out, bytes, room, same);
    } else if (part.rans) {
        const Bytes e = encode_rle_rans(bytes);
        kept = e.size() <= room;
        if (kept) put_bytes(out, e);
    } else {
        kept = append_zlib(out, bytes, std::min(part.level, 9), room, same);
    }
    if (!kept) return std::nullopt;
    return make_encode_result(std::move(out), part.method, pixels.size());
}

Result<EncodeResult> encode_delta_zlib(ByteSpan pixels, uint32_t width, uint32_t height,
                                       const TuningValues& tuning) {
    if (auto st = check_compact_sides(width, height); !st) return st.err();
    std::optional<EncodeResult> best;
    for (const DeltaPart& part : delta_zlib_parts(pixels.size(), tuning)) {
        auto r = encode_delta_part(pixels, width, height, part);
        if (r && (!best || r->compressed_size < best->compressed_size)) best = std::move(r);
    }
    if (!best) return Error{"All compression paths failed"};  // not reached: without a budget every part gives one
    return std::move(*best);
}

Result<DecodedImage> decode_compact(ByteSpan stream, const DecodeContext& ctx) {
    const auto [w, h] = read_marker_dims(stream);
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();
    const size_t total = size_t(w) * h * 3;
    const uint8_t mark = stream[4];
    const ByteSpan payload = stream.subspan(kMarkerHeaderSize);

    // The decoded payload becomes the image in place: it never holds more than W x H x 3 bytes.
    Bytes out;
    if (is_rle_rans_tag(payload[0])) {
        auto d = decode_rle_rans(payload, total, ctx.stop);
        if (!d) return d.err("rANS: ");
        out = std::move(d).value();
    } else {
        // The grey readings use none of the bytes: one is inflated, to refuse a payload that does not
        // begin as zlib.
        const bool grey = mark >= marker::GreyFirst && mark <= marker::GreyLast;
        auto z = zlib_inflate(payload, grey ? 0 : total, &ctx.stop);
        if (!z) return z.err("Zlib: ");
        out = std::move(z->data);
    }
    const size_t n = std::min(out.size(), total);
    if (auto st = resize_zeroed(out, total, ctx.stop); !st) return st.err();

    const size_t row = size_t(w) * 3;
    if (mark == marker::Delta) {
        if (auto st = undo_left_delta(out, n, row, ctx.stop); !st) return st.err();
    } else if (mark == marker::ColorDiff) {
        auto st = for_each_row(n - n % 3, row, ctx.stop, [&](size_t start, size_t end) {
            for (size_t i = start; i + 3 <= end; i += 3) {
                const int r = out[i];
                out[i + 1] = uint8_t(std::clamp(r + int(int8_t(out[i + 1])), 0, 255));
                out[i + 2] = uint8_t(std::clamp(r + int(int8_t(out[i + 2])), 0, 255));
            }
        });
        if (!st) return st.err();
    } else if (mark >= marker::GreyFirst && mark <= marker::GreyLast) {
        std::fill(out.begin(), out.end(), 128);
    }
    return DecodedImage{std::move(out), w, h, method::RawZlib{}};
}

uint64_t plane_payload_held(ByteSpan payload, uint64_t total, bool rle_rans, bool uses_bytes) {
    const uint64_t room =
        rle_rans ? rle_rans_room(payload, total) : inflate_room(uses_bytes ? total : 0, payload.size());
    return grown_plane_held(room, total);
}

DecodeMemory compact_memory(ByteSpan stream) {
    if (stream.size() <= kMarkerHeaderSize) return {};
    const auto [w, h] = read_marker_dims(stream);
    const uint64_t total = uint64_t(w) * h * 3;
    const uint8_t mark = stream[4];
    const ByteSpan payload = stream.subspan(kMarkerHeaderSize);
    const bool grey = mark >= marker::GreyFirst && mark <= marker::GreyLast;
    return {total, plane_payload_held(payload, total, is_rle_rans_tag(payload[0]), !grey)};
}

}  // namespace qpx

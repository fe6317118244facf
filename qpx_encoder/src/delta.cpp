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

// The small-image road of encode_delta_zlib, and its fallback.
EncodeResult delta_or_raw_auto(ByteSpan pixels, uint32_t width, uint32_t height) {
    const Bytes d = compress_auto(delta_filter(pixels, width));
    const Bytes r = compress_auto(pixels);
    if (r.size() < d.size()) return make_encode_result(compact_stream(marker::Raw, width, height, r), method::DeltaZlib{}, pixels.size());
    return make_encode_result(compact_stream(marker::Delta, width, height, d), method::DeltaZlib{}, pixels.size());
}

}  // namespace

Result<EncodeResult> enc_raw(ByteSpan pixels, uint32_t width, uint32_t height, const TuningValues& tuning) {
    if (auto st = check_compact_sides(width, height); !st) return st.err();
    const int level = (tuning.raw_lv >= 1 && tuning.raw_lv <= 9) ? tuning.raw_lv : 6;
    auto z = zlib_compress(pixels, level);
    if (!z) return z.err();
    return make_encode_result(compact_stream(marker::Raw, width, height, *z), method::RawZlib{}, pixels.size());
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

void undo_left_delta(Bytes& buf, size_t n, size_t row) {
    // Row 0: the first pixel as stored, then left deltas; later rows start from the row above.
    for (size_t i = 3; i < std::min(n, row); ++i) buf[i] = uint8_t(buf[i] + buf[i - 3]);
    for (size_t start = row; start < n; start += row) {
        const size_t end = std::min(n, start + row);
        for (size_t i = start; i < std::min(end, start + 3); ++i) buf[i] = uint8_t(buf[i] + buf[i - row]);
        for (size_t i = start + 3; i < end; ++i) buf[i] = uint8_t(buf[i] + buf[i - 3]);
    }
}

Bytes compress_auto(ByteSpan bytes) {
    if (bytes.size() > kAutoZlibOnly) {
        if (auto z = zlib_compress(bytes, 6)) return std::move(z).value();
    }
    Bytes e = encode_rle_rans(bytes);
    auto z = zlib_compress(bytes, 6);
    if (z && z->size() < e.size()) return std::move(z).value();
    return e;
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

Result<EncodeResult> encode_delta_zlib(ByteSpan pixels, uint32_t width, uint32_t height,
                                       const TuningValues& tuning) {
    if (auto st = check_compact_sides(width, height); !st) return st.err();
    const uint64_t len = pixels.size();
    if (len <= kTunedAbove) return delta_or_raw_auto(pixels, width, height);

    const bool rans = tuning.use_rans != 0;
    auto delta_at = [&](int level) { return compress_stage(rans, delta_filter(pixels, width), level); };
    auto raw_at = [&](int level) { return compress_stage(rans, pixels, level); };
    auto single = [&](uint8_t mark, std::optional<Bytes> payload, EncodeMethod m) -> std::optional<EncodeResult> {
        if (!payload) return std::nullopt;
        return make_encode_result(compact_stream(mark, width, height, *payload), std::move(m), len);
    };

    if (!tuning.custom_strategy) {
        if (len > kHugeDeltaOnly) {
            if (auto r = single(marker::Delta, delta_at(3), method::DeltaZlib{})) return std::move(*r);
        }
        return pick_delta_or_raw(delta_at(6), raw_at(3), width, height, len);
    }
    const int dl = tuning.delta_lv;
    const int rl = tuning.raw_lv;
    if (dl != 0 && rl != 0) return pick_delta_or_raw(delta_at(dl), raw_at(rl), width, height, len);
    if (dl != 0) {
        if (auto r = single(marker::Delta, delta_at(dl), method::DeltaZlib{})) return std::move(*r);
    } else if (rl != 0) {
        if (auto r = single(marker::Raw, raw_at(rl), method::RawZlib{})) return std::move(*r);
    }
    return delta_or_raw_auto(pixels, width, height);
}

Result<DecodedImage> decode_compact(ByteSpan stream, uint64_t max_output_bytes) {
    const auto [w, h] = read_marker_dims(stream);
    if (auto st = check_output_size(w, h, max_output_bytes); !st) return st.err();
    const size_t total = size_t(w) * h * 3;
    const uint8_t mark = stream[4];
    const ByteSpan payload = stream.subspan(kMarkerHeaderSize);

    // The decoded payload becomes the image in place: it never holds more than W x H x 3 bytes.
    Bytes out;
    if (is_rle_rans_tag(payload[0])) {
        auto d = decode_rle_rans(payload, total);
        if (!d) return d.err("rANS: ");
        out = std::move(d).value();
    } else {
        auto z = zlib_inflate(payload, total);
        if (!z) return z.err("Zlib: ");
        out = std::move(z->data);
    }
    const size_t n = std::min(out.size(), total);
    out.resize(total, 0);

    if (mark == marker::Delta) {
        undo_left_delta(out, n, size_t(w) * 3);
    } else if (mark == marker::ColorDiff) {
        for (size_t i = 0; i + 3 <= n; i += 3) {
            const int r = out[i];
            out[i + 1] = uint8_t(std::clamp(r + int(int8_t(out[i + 1])), 0, 255));
            out[i + 2] = uint8_t(std::clamp(r + int(int8_t(out[i + 2])), 0, 255));
        }
    } else if (mark >= marker::GreyFirst && mark <= marker::GreyLast) {
        std::fill(out.begin(), out.end(), 128);
    }
    return DecodedImage{std::move(out), w, h, method::RawZlib{}};
}

}  // namespace qpx

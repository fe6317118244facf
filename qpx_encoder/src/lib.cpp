// encode_image: entry checks, early detectors, size classes and preset gates, candidate selection.
#include "lib.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <tuple>

#include "bytes.h"
#include "color_cache.h"
#include "colorspace.h"
#include "dct.h"
#include "delta.h"
#include "detectors.h"
#include "framing.h"
#include "lz77_rans.h"
#include "paeth_predict.h"
#include "palette.h"
#include "pred_grad.h"
#include "predictor14.h"
#include "qpx/strf.h"
#include "registry.h"
#include "smart_blocks.h"
#include "smooth_grad.h"
#include "stripe.h"
#include "subpal.h"

namespace qpx {
namespace {

// The process's tuning values (written by the converter's batch start).
CodecTuning g_tuning;

// Keeps the best candidate so far: a later one replaces it only when strictly smaller, which gives the
// same answer as folding the whole list with select_smaller.
class Candidates {
public:
    void offer(Result<EncodeResult> r) {
        if (r) offer(std::optional<EncodeResult>(std::move(r).value()));  // a failure is skipped silently
    }
    void offer(std::optional<EncodeResult> r) {
        if (r && (!best_ || r->compressed_size < best_->compressed_size)) best_ = std::move(r);
    }
    Result<EncodeResult> take() && {
        if (!best_) return Error{"All paths failed"};
        return std::move(*best_);
    }

private:
    std::optional<EncodeResult> best_;
};

// One encode call's inputs, with the smoothness computed at most once.
struct EncodeJob {
    ByteSpan pixels;
    uint32_t width;
    uint32_t height;
    EncodePreset preset;
    TuningValues tuning;
    std::optional<double> smooth;

    double smoothness() {
        if (!smooth) smooth = measure_smoothness(pixels, width, height);
        return *smooth;
    }
    bool is(PresetTag t) const { return preset.tag == t; }
};

constexpr uint64_t kEarlyReturnSize = 200;  // palette, sub-palette and SmoothGrad streams this short end the search

bool ends_search(const std::optional<EncodeResult>& r) { return r && r->compressed_size < kEarlyReturnSize; }

// Small-class Predict14 and PredGradV7 candidates report only the row count.
Result<EncodeResult> rows_only(Result<EncodeResult> r, uint32_t height) {
    if (r) r->method = method::Predict14Tans{height, {}};
    return r;
}

std::optional<EncodeResult> early_detectors(const EncodeJob& job) {
    if (auto r = encode_solid(job.pixels, job.width, job.height)) return r;
    if (auto r = encode_repeat_row(job.pixels, job.width, job.height)) return r;
    // Lossless presets take only exact ramps.
    const uint8_t tolerance = job.preset.is_lossless() ? 0 : 10;
    return encode_linear_grad2d(job.pixels, job.width, job.height, tolerance);
}

Result<EncodeResult> encode_large(EncodeJob& job) {
    return encode_stripe_full(job.pixels, job.width, job.height, uint8_t(job.preset.tag), job.preset.quality);
}

Result<EncodeResult> encode_medium(EncodeJob& job) {
    const auto [px, w, h] = std::tuple(job.pixels, job.width, job.height);
    Candidates c;
    c.offer(enc_raw(px, w, h, job.tuning));
    c.offer(encode_delta_zlib(px, w, h, job.tuning));
    c.offer(encode_stripe_full(px, w, h, uint8_t(job.preset.tag), job.preset.quality));
    if (job.is(PresetTag::Balanced) || job.is(PresetTag::LossyDCT)) {
        c.offer(encode_predict14(px, w, h));
        c.offer(encode_pred_grad_v7(px, w, h));
        c.offer(encode_predict14_subgreen(px, w, h));
        const double s = job.smoothness();
        if (s > 0.25) {
            static constexpr uint8_t kSmooth[] = {95, 80}, kBusy[] = {80, 60};
            c.offer(encode_dct(px, w, h, s > 0.7 ? std::span(kSmooth) : std::span(kBusy), s));
        }
        if (s > 0.35) c.offer(encode_smart_blocks(px, w, h, s > 0.7 ? 30 : s > 0.5 ? 50 : 70, s));
    }
    return std::move(c).take();
}

Result<EncodeResult> encode_small(EncodeJob& job) {
    const auto [px, w, h] = std::tuple(job.pixels, job.width, job.height);
    Candidates c;
    auto palette = encode_palette(px, w, h);
    if (ends_search(palette)) return std::move(*palette);
    c.offer(std::move(palette));
    auto subpal = encode_subpal(px, w, h);
    if (ends_search(subpal)) return std::move(*subpal);
    c.offer(std::move(subpal));
    if (!job.is(PresetTag::Max)) {
        auto smooth = encode_smooth_grad(px, w, h);
        if (ends_search(smooth)) return std::move(*smooth);
        c.offer(std::move(smooth));
    }
    const bool fast = job.is(PresetTag::Turbo) || job.is(PresetTag::Fast);
    if (!fast) {
        const bool heavy = job.is(PresetTag::Balanced) || job.is(PresetTag::Max) || job.is(PresetTag::LossyDCT);
        if (w >= 2 && h >= 2) c.offer(encode_paeth(px, w, h));
        if (job.is(PresetTag::Balanced)) {
            const double s = job.smoothness();
            if (s > 0.25) c.offer(encode_smart_blocks(px, w, h, s > 0.7 ? 30 : s > 0.5 ? 50 : 70, s));
        }
        c.offer(rows_only(encode_predict14(px, w, h), h));
        c.offer(rows_only(encode_pred_grad_v7(px, w, h), h));
        c.offer(encode_predict14_subgreen(px, w, h));
        if (color_cache_gate(px, w, h)) c.offer(encode_color_cache_p14(px, w, h));
        if (heavy) c.offer(encode_lz77_rans(px, w, h));
        if (heavy) {
            const double s = job.smoothness();
            if (s > 0.25) {
                static constexpr uint8_t kSmooth[] = {95, 80, 60}, kMid[] = {80, 60, 40}, kBusy[] = {60, 40, 20};
                const std::span<const uint8_t> list = s > 0.7 ? std::span(kSmooth) : s > 0.5 ? std::span(kMid) : std::span(kBusy);
                c.offer(encode_dct(px, w, h, list, s));
            }
        }
    }
    c.offer(enc_raw(px, w, h, job.tuning));
    if (!job.is(PresetTag::LosslessOnly)) c.offer(encode_delta_zlib(px, w, h, job.tuning));
    return std::move(c).take();
}

}  // namespace

TuningValues CodecTuning::load() const {
    return {custom_strategy.load(std::memory_order_relaxed), delta_lv.load(std::memory_order_relaxed),
            raw_lv.load(std::memory_order_relaxed), use_rans.load(std::memory_order_relaxed)};
}

void CodecTuning::store(const TuningValues& v) {
    custom_strategy.store(v.custom_strategy, std::memory_order_relaxed);
    delta_lv.store(v.delta_lv, std::memory_order_relaxed);
    raw_lv.store(v.raw_lv, std::memory_order_relaxed);
    use_rans.store(v.use_rans, std::memory_order_relaxed);
}

CodecTuning& codec_tuning() { return g_tuning; }

double measure_smoothness(ByteSpan pixels, uint32_t width, uint32_t height) {
    if (width < 2 || height < 2) return 1.0;
    const uint64_t len = pixels.size();
    const uint64_t step = 3 * std::max<uint64_t>(1, uint64_t(width) * height / 10000);
    const uint64_t count = len / step;
    const uint64_t last_row = len - uint64_t(width) * 3;
    uint64_t sum = 0, samples = 0;
    for (uint64_t i = 0; i <= count; ++i) {
        const uint64_t p = i * step;
        if (p >= last_row) break;
        const uint8_t* a = pixels.data() + p;
        sum += std::abs(a[3] - a[0]) + std::abs(a[4] - a[1]) + std::abs(a[5] - a[2]);
        ++samples;
    }
    if (samples == 0) return 1.0;
    const double mean = double(sum) / double(samples);
    return std::clamp(1.0 - mean / 80.0, 0.0, 1.0);
}

const EncodeResult& select_smaller(const EncodeResult& first, const EncodeResult& second) {
    return second.compressed_size < first.compressed_size ? second : first;
}

Result<EncodeResult> encode_image_tuned(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset,
                                        const TuningValues& tuning) {
    const auto expected = rgb_bytes(width, height);
    if (!expected || *expected != pixels.size()) {
        const unsigned __int128 exact = (unsigned __int128)width * height * 3;
        return Error{strf("Size mismatch {} vs {}x{}={}", pixels.size(), width, height, u128_to_string(exact))};
    }
    if (uint64_t(width) * height == 0) return Error{"Zero dim"};

    EncodeJob job{pixels, width, height, preset, tuning, std::nullopt};
    // Compact streams hold 16-bit sides: wider or higher images take the striped layout alone.
    if (exceeds_compact_sides(width, height)) return encode_large(job);
    if (auto r = early_detectors(job)) return std::move(*r);
    const uint64_t size = pixels.size();
    if (size > kMediumClassMax) return encode_large(job);
    if (size > kSmallClassMax) return encode_medium(job);
    return encode_small(job);
}

Result<EncodeResult> encode_image(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset) {
    return encode_image_tuned(pixels, width, height, preset, g_tuning.load());
}

}  // namespace qpx

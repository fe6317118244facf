// encode_image: entry checks, early detectors, size classes and preset gates, candidate selection.
#include "lib.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "bytes.h"
#include "delta.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

// The process's tuning values (written by the converter's batch start).
CodecTuning g_tuning;

// Keeps the best candidate so far: a later one replaces it only when strictly smaller, which gives the
// same answer as folding the whole list with select_smaller.
class Candidates {
public:
    void offer(Result<EncodeResult> r) {
        if (!r) return;  // a failed coder is skipped without a message
        if (!best_ || r->compressed_size < best_->compressed_size) best_ = std::move(r).value();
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

Result<EncodeResult> encode_large(EncodeJob& job) {
    return Error{strf("Image of {} bytes needs the striped layout", job.pixels.size())};
}

Result<EncodeResult> encode_medium(EncodeJob& job) {
    Candidates c;
    c.offer(enc_raw(job.pixels, job.width, job.height, job.tuning));
    c.offer(encode_delta_zlib(job.pixels, job.width, job.height, job.tuning));
    return std::move(c).take();
}

Result<EncodeResult> encode_small(EncodeJob& job) {
    Candidates c;
    c.offer(enc_raw(job.pixels, job.width, job.height, job.tuning));
    if (!job.is(PresetTag::LosslessOnly)) c.offer(encode_delta_zlib(job.pixels, job.width, job.height, job.tuning));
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
    const uint64_t size = pixels.size();
    if (size > kMediumClassMax) return encode_large(job);
    if (exceeds_compact_sides(width, height))
        return Error{strf("Image {}x{}: sides above 65535 need the striped layout", width, height)};
    if (size > kSmallClassMax) return encode_medium(job);
    return encode_small(job);
}

Result<EncodeResult> encode_image(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset) {
    return encode_image_tuned(pixels, width, height, preset, g_tuning.load());
}

}  // namespace qpx

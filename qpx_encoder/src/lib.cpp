// encode_image: entry checks, early detectors, size classes and preset gates, candidate selection.
#include "lib.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "bytes.h"
#include "candidate_run.h"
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
#include "worker_pool.h"

namespace qpx {
namespace {

// The process's tuning values (written by the converter's batch start).
CodecTuning g_tuning;

// Memory an encode may hold besides three times its image: compressor state, tables, row buffers.
constexpr uint64_t kFixedMemory = 64ull << 20;

// What one part of an image of S bytes may hold at most, as 4 S plus this: the medium class's
// predictive coders hold their 2 S residual bytes beside a stream up to the deflate bound of those,
// and then the stream and its copy (measured at 16 to 18 megapixels: 3.3 to 3.5 S while the residuals
// were kept to the end, 2.7 to 2.8 S since).
constexpr uint64_t kPartOverhead = 16ull << 20;

// Where the encoder learns the memory available when an encode starts.
std::atomic<AvailableMemorySource> g_available_memory{nullptr};

// Images of at most these many bytes are encoded in order (see encode_image_tuned).
constexpr uint64_t kInOrderMax = 16 * 16 * 3;
constexpr uint64_t kInOrderMaxFast = 48 * 48 * 3;

// One encode call's inputs, with the smoothness computed at most once.
struct EncodeJob {
    ByteSpan pixels;
    uint32_t width;
    uint32_t height;
    EncodePreset preset;
    TuningValues tuning;
    SharedRawDeflate* shared_raw;  // the level-6 raw payload, made once (side by side only)
    std::optional<double> smooth;

    double smoothness() {
        if (!smooth) smooth = measure_smoothness(pixels, width, height);
        return *smooth;
    }
    bool is(PresetTag t) const { return preset.tag == t; }
    uint64_t size() const { return pixels.size(); }
};

// An upper bound on a zlib stream of n bytes, for memory estimates.
constexpr uint64_t deflated(uint64_t n) { return n + n / 256 + 1024; }

std::optional<EncodeResult> kept(std::optional<EncodeResult> r) { return r; }
std::optional<EncodeResult> kept(Result<EncodeResult> r) {
    if (!r) return std::nullopt;  // a failure is skipped silently
    return std::move(r).value();
}

// A part from a coder call `fn(budget)`; `memory` and `longest` feed the memory estimate.
template <class Fn>
CandidatePart part(std::string name, uint64_t memory, uint64_t longest, Fn fn, uint8_t effort = 0) {
    return {[fn](uint64_t budget) { return kept(fn(budget)); }, memory, longest, std::move(name), effort};
}

// Expected cost ranks of the medium class's parts, from their single-thread times at 16 to 18
// megapixels: the predictive coders 10 to 18 s each, the transform coders about 1.5 s, the others 0.9
// to 1.4 s. The longest start first, so that they do not end the encode alone. The small class keeps
// its list order: there the cheap coders that come first set the budgets that cut the costly ones
// short.
constexpr uint8_t kPredictiveEffort = 2;
constexpr uint8_t kTransformEffort = 1;
constexpr uint8_t kListOrder = 0;

Candidate single(CandidatePart p) { return Candidate{{std::move(p)}, false, {}}; }

Candidate ending(std::vector<CandidatePart> parts) { return Candidate{std::move(parts), true, {}}; }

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

// ---- The candidates of each size class, in the order in which they are weighed ----------------------

// Tells the shared raw stream that a part that takes it is done with it, once: not when the part
// leaves by an exception (out of memory), since it then runs again.
struct SharedRawUse {
    SharedRawDeflate* shared;
    int exceptions = std::uncaught_exceptions();
    ~SharedRawUse() {
        if (shared != nullptr && std::uncaught_exceptions() == exceptions) shared->done();
    }
};

// What a part that takes the shared raw stream holds for it: the stream is made whatever the part's
// budget, with a copy, and copied again into the part's own stream.
uint64_t shared_raw_memory(const EncodeJob& job) { return job.shared_raw ? 2 * deflated(job.size()) : 0; }

// The raw stream: a level-6 deflate of the pixels (the shared one side by side) and its copy.
Candidate raw_candidate(EncodeJob& job) {
    return single(part(strf("raw, raw_lv {}", job.tuning.raw_lv), shared_raw_memory(job), deflated(job.size()),
                       [&job](uint64_t b) {
        const SharedRawUse use{job.shared_raw};
        return enc_raw(job.pixels, job.width, job.height, job.tuning, b, job.shared_raw);
    }));
}

// A delta part holds its filtered bytes (or the shared stream) until its stream is made.
Candidate delta_candidate(EncodeJob& job) {
    Candidate c;
    for (const DeltaPart& d : delta_zlib_parts(job.size(), job.tuning)) {
        const bool shares = takes_shared_raw(d);
        c.parts.push_back(part(strf("delta {}{}{}{}", d.delta ? "left" : "raw", d.level, d.rans ? " rans" : "",
                                    std::holds_alternative<method::RawZlib>(d.method) ? " as RawZlib" : ""),
                               shares ? shared_raw_memory(job) : d.delta || d.rans ? job.size() : 0,
                               deflated(job.size()),
                               [&job, d, shares](uint64_t b) {
            const SharedRawUse use{shares ? job.shared_raw : nullptr};
            return encode_delta_part(job.pixels, job.width, job.height, d, b, job.shared_raw);
        }));
    }
    return c;
}

// The parts that take the shared raw stream.
unsigned shared_raw_users(const EncodeJob& job) {
    unsigned n = 1;  // the raw stream
    const bool delta_stage = job.size() > kSmallClassMax || job.preset.tag != PresetTag::LosslessOnly;
    if (delta_stage)
        for (const DeltaPart& d : delta_zlib_parts(job.size(), job.tuning)) n += takes_shared_raw(d) ? 1 : 0;
    return n;
}

Candidate dct_candidate(EncodeJob& job, std::span<const uint8_t> qualities, uint8_t effort) {
    Candidate c;
    const double s = job.smoothness();
    for (const uint8_t q : qualities)
        c.parts.push_back(part(
            strf("DCT q{}", q), 2 * job.size(), job.size(),
            [&job, q, s](uint64_t b) { return encode_dct_quality(job.pixels, job.width, job.height, q, s, b); },
            effort));
    return c;
}

Candidate smart_blocks_candidate(EncodeJob& job, uint8_t quality, uint8_t effort) {
    const double s = job.smoothness();
    return single(part(
        strf("SmartBlocks q{}", quality), job.size() + job.size() / 16, job.size(),
        [&job, quality, s](uint64_t b) { return encode_smart_blocks(job.pixels, job.width, job.height, quality, s, b); },
        effort));
}

uint8_t smart_blocks_quality(double s) { return s > 0.7 ? 30 : s > 0.5 ? 50 : 70; }

std::vector<Candidate> medium_candidates(EncodeJob& job) {
    const uint64_t n = job.size();
    std::vector<Candidate> list;
    list.push_back(raw_candidate(job));
    list.push_back(delta_candidate(job));
    // The striped writer holds one stripe's differences and its compressed stripes until it assembles them.
    list.push_back(single(part("striped", 3 * uint64_t(job.width) * kRowsPerStripe, deflated(n), [&job](uint64_t b) {
        const EncodePreset p = job.preset;
        return encode_stripe_full(job.pixels, job.width, job.height, uint8_t(p.tag), p.quality, b);
    })));
    if (job.is(PresetTag::Balanced) || job.is(PresetTag::LossyDCT)) {
        const ByteSpan px = job.pixels;  // plain names: lambdas capture them (clang takes no bindings)
        const uint32_t w = job.width, h = job.height;
        const uint64_t le = 2 * n;  // the Predict14 family's residuals as int16 bytes
        list.push_back(single(part(
            "Predict14", le, deflated(le), [=](uint64_t b) { return encode_predict14(px, w, h, b); },
            kPredictiveEffort)));
        list.push_back(single(part(
            "PredGradV7", le, deflated(le), [=](uint64_t b) { return encode_pred_grad_v7(px, w, h, b); },
            kPredictiveEffort)));
        list.push_back(single(part(
            "subgreen", le, deflated(le), [=](uint64_t b) { return encode_predict14_subgreen(px, w, h, b); },
            kPredictiveEffort)));
        const double s = job.smoothness();
        if (s > 0.25) {
            static constexpr uint8_t kSmooth[] = {95, 80}, kBusy[] = {80, 60};
            const std::span<const uint8_t> qualities = s > 0.7 ? std::span(kSmooth) : std::span(kBusy);
            list.push_back(dct_candidate(job, qualities, kTransformEffort));
        }
        if (s > 0.35) list.push_back(smart_blocks_candidate(job, smart_blocks_quality(s), kTransformEffort));
    }
    return list;
}

std::vector<Candidate> small_candidates(EncodeJob& job) {
    const ByteSpan px = job.pixels;  // plain names: lambdas capture them (clang takes no bindings)
    const uint32_t w = job.width, h = job.height;
    const uint64_t n = job.size();
    std::vector<Candidate> list;
    list.push_back(ending({part("palette", n, deflated(n), [=](uint64_t b) { return encode_palette(px, w, h, b); })}));
    list.push_back(ending({part("sub-palette", n, deflated(n), [=](uint64_t b) { return encode_subpal(px, w, h, b); })}));
    if (!job.is(PresetTag::Max)) {
        std::vector<CandidatePart> forms;
        for (const bool columns : {false, true})
            forms.push_back(
                part(columns ? "SmoothGrad columns" : "SmoothGrad rows", n, n, [=](uint64_t b) { return encode_smooth_grad_form(px, w, h, columns, b); }));
        list.push_back(ending(std::move(forms)));
    }
    const bool fast = job.is(PresetTag::Turbo) || job.is(PresetTag::Fast);
    if (!fast) {
        const bool heavy = job.is(PresetTag::Balanced) || job.is(PresetTag::Max) || job.is(PresetTag::LossyDCT);
        if (w >= 2 && h >= 2) {
            Candidate paeth;
            for (uint8_t f = 0; f < 4; ++f)
                paeth.parts.push_back(
                    part(strf("Paeth filter {}", f), 2 * n, n, [=](uint64_t b) { return encode_paeth_filter(px, w, h, f, b); }));
            paeth.on_chosen = [=](const EncodeResult& r) { report_paeth(r, w, h); };
            list.push_back(std::move(paeth));
        }
        if (job.is(PresetTag::Balanced) && job.smoothness() > 0.25)
            list.push_back(smart_blocks_candidate(job, smart_blocks_quality(job.smoothness()), kListOrder));
        const uint64_t le = 2 * n;  // the Predict14 family's residuals as int16 bytes
        list.push_back(single(part("Predict14", le, deflated(le), [=](uint64_t b) {
            return rows_only(encode_predict14(px, w, h, b), h);
        })));
        list.push_back(single(part("PredGradV7", le, deflated(le), [=](uint64_t b) {
            return rows_only(encode_pred_grad_v7(px, w, h, b), h);
        })));
        list.push_back(
            single(part("subgreen", le, deflated(le), [=](uint64_t b) { return encode_predict14_subgreen(px, w, h, b); })));
        if (color_cache_gate(px, w, h))
            list.push_back(single(part("ColorCacheP14", 4 * n, deflated(3 * n), [=](uint64_t b) {
                return encode_color_cache_p14(px, w, h, b);
            })));
        if (heavy)
            list.push_back(
                single(part("LZ77Rans", 5 * n, deflated(le), [=](uint64_t b) { return encode_lz77_rans(px, w, h, b); })));
        if (heavy && job.smoothness() > 0.25) {
            static constexpr uint8_t kSmooth[] = {95, 80, 60}, kMid[] = {80, 60, 40}, kBusy[] = {60, 40, 20};
            const double s = job.smoothness();
            const std::span<const uint8_t> qualities =
                s > 0.7 ? std::span(kSmooth) : s > 0.5 ? std::span(kMid) : std::span(kBusy);
            list.push_back(dct_candidate(job, qualities, kListOrder));
        }
    }
    list.push_back(raw_candidate(job));
    if (!job.is(PresetTag::LosslessOnly)) list.push_back(delta_candidate(job));
    return list;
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

void set_available_memory_source(AvailableMemorySource source) {
    g_available_memory.store(source, std::memory_order_relaxed);
}

uint64_t encode_memory_cap(uint64_t pixel_bytes) {
    const AvailableMemorySource source = g_available_memory.load(std::memory_order_relaxed);
    uint64_t available = source != nullptr ? source() : 0;
    if (available == 0) available = kAssumedAvailableMemory;
    const uint64_t s = std::min<uint64_t>(pixel_bytes, uint64_t{1} << 40);  // keeps the sums below 2^64
    const uint64_t floor = 3 * s + kFixedMemory;
    const uint64_t side_by_side = available_cores() * (4 * s + kPartOverhead);
    return std::min(available / 2, std::max(floor, side_by_side));
}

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
                                        const TuningValues& tuning, Schedule schedule, PartResults* known) {
    const auto expected = rgb_bytes(width, height);
    if (!expected || *expected != pixels.size()) {
        const unsigned __int128 exact = (unsigned __int128)width * height * 3;
        return Error{strf("Size mismatch {} vs {}x{}={}", pixels.size(), width, height, u128_to_string(exact))};
    }
    if (uint64_t(width) * height == 0) return Error{"Zero dim"};

    // Tiny images run in order on the caller's thread: handing their parts to the pool costs more than
    // it saves (measured: up to 48 x 48 pixels under the fast presets, 16 x 16 under the others).
    const bool fast = preset.tag == PresetTag::Turbo || preset.tag == PresetTag::Fast;
    if (pixels.size() <= (fast ? kInOrderMaxFast : kInOrderMax)) schedule = Schedule::Sequential;
    EncodeJob job{pixels, width, height, preset, tuning_in_effect(pixels.size(), tuning), nullptr, std::nullopt};
    SharedRawDeflate shared_raw(pixels, shared_raw_users(job));
    if (schedule == Schedule::Parallel) job.shared_raw = &shared_raw;
    // Compact streams hold 16-bit sides: wider or higher images take the striped layout alone.
    if (exceeds_compact_sides(width, height)) return encode_large(job);
    if (auto r = early_detectors(job)) return std::move(*r);
    const uint64_t size = pixels.size();
    if (size > kMediumClassMax) return encode_large(job);
    auto list = size > kSmallClassMax ? medium_candidates(job) : small_candidates(job);
    return run_candidates(std::move(list), schedule, encode_memory_cap(size), known);
}

void for_each_candidate_part(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset,
                             const TuningValues& tuning,
                             const std::function<void(const std::string&, const std::function<uint64_t()>&)>& visit) {
    const auto expected = rgb_bytes(width, height);
    if (!expected || *expected != pixels.size() || pixels.empty() || exceeds_compact_sides(width, height)) return;
    EncodeJob job{pixels, width, height, preset, tuning_in_effect(pixels.size(), tuning), nullptr, std::nullopt};
    if (early_detectors(job) || pixels.size() > kMediumClassMax) return;
    auto list = pixels.size() > kSmallClassMax ? medium_candidates(job) : small_candidates(job);
    for (Candidate& c : list)
        for (CandidatePart& p : c.parts)
            visit(p.name, [&p]() -> uint64_t {
                auto r = p.run(kNoBudget);
                return r ? r->compressed_size : 0;
            });
}

Result<EncodeResult> encode_image(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset) {
    try {
        auto r = encode_image_tuned(pixels, width, height, preset, g_tuning.load(), Schedule::Parallel);
        if (r) r->data.shrink_to_fit();
        return r;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return out_of_memory_error(width, height);
}

}  // namespace qpx

// The encode entry's internals: the smoothness estimate, candidate selection, and encode_image with
// an explicit tuning snapshot and schedule (what the public entry runs after reading CodecTuning once).
#pragma once

#include <functional>
#include <string>

#include "candidate_run.h"
#include "qpx/codec.h"

namespace qpx {

// Smoothness from 0.0 (busy) to 1.0 (smooth), from about 10,000 horizontal neighbour pairs:
// 1 - mean(|dR| + |dG| + |dB|) / 80, clamped. 1.0 for images under 2 pixels a side.
double measure_smoothness(ByteSpan pixels, uint32_t width, uint32_t height);

// The candidate with the smaller compressed_size; the first on a tie.
const EncodeResult& select_smaller(const EncodeResult& first, const EncodeResult& second);

// encode_image with the given tuning values. The sequential schedule runs every candidate in order on
// the caller's thread, as the reference the parallel one is checked against; both give the same stream.
// Tiny images run in order under either schedule.
// Out of memory throws std::bad_alloc (encode_image turns it into an error).
// `known` keeps the parts' streams between calls for the same pixels, so that encoding one image under
// several presets and tunings runs each part once (see PartResults): in order it supplies and keeps
// them, side by side it only supplies them.
Result<EncodeResult> encode_image_tuned(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset,
                                        const TuningValues& tuning, Schedule schedule = Schedule::Parallel,
                                        PartResults* known = nullptr);

// For the benchmark: every part that encode_image_tuned would weigh for this image (none when an early
// detector takes it or only the striped writer runs), each run alone on the caller's thread with no
// budget, in list order. visit(name, run) is called per part; run() codes it and gives its stream's
// length (0 when it gives none).
void for_each_candidate_part(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset,
                             const TuningValues& tuning,
                             const std::function<void(const std::string& name, const std::function<uint64_t()>& run)>& visit);

}  // namespace qpx

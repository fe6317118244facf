// What every stream reader gets besides the stream: the cap on its output and its depth among nested
// Hybrid streams. The readers include this alone; the dispatcher (decoder.h) includes them.
#pragma once

#include <cstdint>

#include "qpx/codec.h"

namespace qpx {

// The largest intermediate payload (residual planes, colour-cache records) a reader inflates whole,
// through libdeflate's faster whole-buffer reading; a larger one is read in zlib's pieces, row by row,
// so that a decode holds its output, its stream and at most this much more.
inline constexpr uint64_t kWholeInflateMax = 16ull << 20;

// The cap on a reader's RGB output, how deep inside Hybrid streams it runs (the outermost stream is
// depth 0) and how much it may inflate whole (tests lower it to reach the reading in pieces).
struct DecodeContext {
    uint64_t max_output_bytes = kDefaultDecodeLimit;
    int hybrid_depth = 0;
    uint64_t whole_inflate_max = kWholeInflateMax;
};

}  // namespace qpx

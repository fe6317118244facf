// What every stream reader gets besides the stream: the cap on its output and its depth among nested
// Hybrid streams. The readers include this alone; the dispatcher (decoder.h) includes them.
#pragma once

#include <cstdint>

#include "qpx/codec.h"

namespace qpx {

// The cap on a reader's RGB output and how deep inside Hybrid streams it runs (the outermost stream
// is depth 0).
struct DecodeContext {
    uint64_t max_output_bytes = kDefaultDecodeLimit;
    int hybrid_depth = 0;
};

}  // namespace qpx

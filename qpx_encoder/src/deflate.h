// The codec's one door to deflate streams in the zlib wrapping (RFC 1950/1951). Every component
// compresses and inflates through these functions, so the implementation behind them can change.
// Compression is libdeflate's (whole buffers, faster than zlib at equal levels); inflation is zlib's,
// streamed so that output beyond a cap can be counted without being kept. Lengths are 64-bit; zlib's
// 32-bit counters are fed in chunks.
#pragma once

#include <functional>

#include "qpx/codec.h"

namespace qpx {

// Whole-buffer deflate at a level from 0 to 9 (other values are taken as 9). Fails only when the
// compressor cannot be made.
Result<Bytes> zlib_compress(ByteSpan input, int level);

struct Inflated {
    Bytes data;          // the first min(total, cap) bytes of the output
    uint64_t total = 0;  // the stream's whole output length
};

// Inflates one zlib stream. At most `cap` bytes are kept; the rest of the output is counted and
// discarded, so a bad stream fails where it is bad and `total` is the true length. Bytes after the
// stream's end are ignored.
Result<Inflated> zlib_inflate(ByteSpan input, uint64_t cap);

// Inflates one zlib stream, handing the output to `sink` in chunks as it is produced, to the end of
// the stream. Returns the total output length.
Result<uint64_t> zlib_inflate_each(ByteSpan input, const std::function<void(ByteSpan)>& sink);

}  // namespace qpx

// What every stream reader gets besides the stream: the cap on its output, its depth among nested
// Hybrid streams and the caller's stop test. The readers include this alone; the dispatcher (decoder.h)
// includes them.
#pragma once

#include <cstdint>

#include "qpx/codec.h"
#include "qpx/stop_poll.h"

namespace qpx {

// The largest intermediate payload (residual planes, colour-cache records) a reader inflates whole,
// through libdeflate's faster whole-buffer reading; a larger one is read in zlib's pieces, row by row,
// so that a decode holds its output, its stream and at most this much more.
inline constexpr uint64_t kWholeInflateMax = 16ull << 20;

// The cap on a reader's RGB output, how deep inside Hybrid streams it runs (the outermost stream is
// depth 0), how much it may inflate whole (tests lower it to reach the reading in pieces), and the poll
// of the caller's stop test. Every loop whose length the stream sets counts its work on the poll (its
// counter is bookkeeping, so a reader given the context as const may count) and, once it says stop,
// returns stopped_error() (an embedding reader passes it on as it is). One thread reads with a context.
struct DecodeContext {
    uint64_t max_output_bytes = kDefaultDecodeLimit;
    int hybrid_depth = 0;
    uint64_t whole_inflate_max = kWholeInflateMax;
    mutable StopPoll stop;
};

// ---- What a reader holds (DecodeMemory, codec.h) ------------------------------------------------------
// Each reader's memory function sits beside the reader and names the buffers it holds; the sums and
// products saturate.

inline uint64_t held_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
inline uint64_t held_mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// A W x H picture held with `beside` bytes.
inline DecodeMemory picture_and(uint64_t width, uint64_t height, uint64_t beside) {
    const uint64_t picture = held_mul(held_mul(width, height), 3);
    return {picture, held_add(picture, beside)};
}

// A plane of `total` bytes made from a buffer with room for `room` bytes (a payload decoded or inflated
// into it), which is then grown to the plane: in place when its room suffices, else into new room of
// `total` bytes while the buffer is still held.
inline uint64_t grown_plane_held(uint64_t room, uint64_t total) {
    return room >= total ? room : held_add(room, total);
}

// Calls fn(start, end) for each row of `row` bytes (row > 0) among the first n bytes of a plane, the last
// one short when n is not a whole number of rows, and counts each on the poll. stopped_error() once the
// poll says stop; the rows after it are left as they were.
template <class Fn>
Status for_each_row(uint64_t n, uint64_t row, StopPoll& stop, Fn fn) {
    for (uint64_t start = 0; start < n; start += row) {
        const uint64_t end = n - start < row ? n : start + row;
        fn(start, end);
        if (stop(end - start)) return stopped_error();
    }
    return {};
}

}  // namespace qpx

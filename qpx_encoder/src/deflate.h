// The codec's one door to deflate streams in the zlib wrapping (RFC 1950/1951). Every component
// compresses and inflates through these functions, so the implementation behind them can change.
// Compression is libdeflate's (whole buffers, faster than zlib at equal levels). Inflation is zlib's,
// streamed so that it can end as soon as a reader has what it uses; zlib_inflate first tries
// libdeflate's whole-buffer reader (about twice as fast) and runs zlib only when that fails, so the
// texts and lengths it reports are zlib's. One difference stays: libdeflate also reads a few streams
// that zlib refuses (more than 286 length or 30 distance codes, the undefined length codes 286 and 287
// and distance codes 30 and 31, a code-length repeat past the last code), so such a stream, made on
// purpose with a matching checksum, now reads; no writer makes one. Lengths are 64-bit; zlib's 32-bit
// counters are fed in chunks. A failed allocation throws std::bad_alloc, which the codec's entries turn
// into an error text.
//
// No inflate runs past what its reader can use: given a cap of N bytes it makes at most N + 1 (the one
// more tells a stream longer than N from one of exactly N), and the rest of the stream is neither
// inflated nor checked, so a fault or a checksum after that point goes unseen. A reader's error for a
// payload longer than N says "more than N" (inflated_length_text).
//
// Every inflate takes an optional stop poll (qpx/stop_poll.h). Without one, or with one that has no
// test, it runs as described. With a test, libdeflate reads a stream whole only when its output can take
// at most kStopWholeMax bytes (one poll step, a few milliseconds); zlib then takes at most kStopPiece
// bytes of input and of output per call, and the poll counts what each read and made, so the inflate
// ends with the stopped error (stopped_error()) at most a piece after the test says so. A sink or row
// callback may count its own work on the same poll: once the poll has stopped, the inflate ends at its
// next count. Output handed out in pieces changes nothing for a stream that asks for the full 32 KiB
// window; one asking for less (which no writer makes) may then fail with "invalid distance too far
// back" where it read before.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "qpx/codec.h"
#include "qpx/stop_poll.h"

namespace qpx {

// No limit on a compressed stream's length.
inline constexpr uint64_t kNoBudget = UINT64_MAX;

// Under a stop test: the largest output read whole by libdeflate, and zlib's input and output per call.
inline constexpr uint64_t kStopWholeMax = kStopPollStep;
inline constexpr uint64_t kStopPiece = kStopPollStep;

// Whole-buffer deflate at a level from 0 to 9 (other values are taken as 9). Does not fail (the
// Result stays for callers that pass errors on).
Result<Bytes> zlib_compress(ByteSpan input, int level);

// Appends the zlib stream of `input` at `level` to `out` when it takes at most `budget` bytes; returns
// false, leaving `out` as it was, when it would take more. The stream is the one zlib_compress makes:
// the budget only decides whether it is kept.
bool zlib_compress_append(Bytes& out, ByteSpan input, int level, uint64_t budget = kNoBudget);

// zlib_compress_append for an input the caller no longer needs: the input is released once it is
// compressed, before the stream is copied into `out`, so that it is never held beside both.
bool zlib_compress_append_consuming(Bytes& out, Bytes input, int level, uint64_t budget = kNoBudget);

// The most bytes a zlib stream of `length` bytes can inflate to (deflate expands at most 1032 times).
inline uint64_t max_inflated_size(uint64_t length) {
    return length > (UINT64_MAX / 1032) ? UINT64_MAX : length * 1032;
}

// No limit on an inflate's output.
inline constexpr uint64_t kNoLimit = UINT64_MAX;

// The output an inflate capped at `cap` bytes makes at most: cap + 1.
inline uint64_t inflate_limit(uint64_t cap) { return cap == kNoLimit ? cap : cap + 1; }

// The most room any inflate below takes for a stream of `length` bytes capped at `cap`: the cap and its
// one byte more, never more than the stream can inflate to. Every buffer of inflated bytes that these
// functions hand out or fill (zlib_inflate, zlib_inflate_view, zlib_inflate_rows) is allocated once, at
// most this large, and never moved as it fills: a decode's memory is known before it starts.
inline uint64_t inflate_room(uint64_t cap, uint64_t length) {
    return std::min(inflate_limit(cap), max_inflated_size(length));
}

struct Inflated {
    Bytes data;          // the first min(total, cap) bytes of the output
    uint64_t total = 0;  // the output's length up to cap + 1: above cap, the stream holds more than cap
};

// An inflated length for an error text: `total` itself, or "more than {cap}" once it passed the cap.
std::string inflated_length_text(uint64_t total, uint64_t cap);

// Inflates one zlib stream as far as its first cap + 1 bytes, keeping the first `cap`: a stream that
// ends sooner is read to its end (a bad one fails where it is bad, and `total` is its length); a longer
// one is read no further, and `total` is cap + 1. Bytes after the stream's end are ignored. No buffer
// larger than the input can inflate to is allocated.
Result<Inflated> zlib_inflate(ByteSpan input, uint64_t cap, StopPoll* stop = nullptr);

// Inflated bytes that a reader only reads. The room for them is allocated without being filled, so
// the part of a generous cap that the stream does not use takes no memory.
class InflatedView {
public:
    ByteSpan data() const { return data_; }  // the first min(total, cap) bytes of the output
    uint64_t total() const { return total_; }  // the output's length up to cap + 1 (zlib_inflate)

private:
    friend Result<InflatedView> make_inflated_view(ByteSpan, uint64_t, bool, StopPoll&);
    std::unique_ptr<uint8_t[]> room_;
    Bytes kept_;
    ByteSpan data_;
    uint64_t total_ = 0;
};

// How zlib hands out output room when it reads a stream that libdeflate did not: in a growing buffer
// (zlib_inflate) or in 64 KiB pieces (zlib_inflate_each). Only a stream asking for a window under
// 32 KiB reads differently under the two, so each reader keeps the one it always had.
enum class ZlibOutput { Growing, Pieces };

// zlib_inflate for readers that only read the bytes: the same bytes, length and error text.
Result<InflatedView> zlib_inflate_view(ByteSpan input, uint64_t cap, ZlibOutput fallback,
                                       StopPoll* stop = nullptr);

// zlib_inflate into the caller's buffer instead of one of its own: the output's first out.size() bytes
// go to `out` (its `cap`), the one byte more that tells a longer stream is not kept, and the result is
// the same total (the output's length up to out.size() + 1) or error text. The bytes of `out` past the
// output's length are unspecified. A stream with the full window is read by libdeflate straight into
// `out` when it fits there (under a stop test, only when `out` holds at most kStopWholeMax bytes); any
// other by zlib, its room being the rest of `out` (as zlib_inflate's growing output).
Result<uint64_t> zlib_inflate_into(ByteSpan input, std::span<uint8_t> out, StopPoll* stop = nullptr);

// zlib_inflate without the libdeflate attempt (the reference that tests compare it with).
Result<Inflated> zlib_inflate_streamed(ByteSpan input, uint64_t cap, StopPoll* stop = nullptr);

// Inflates one zlib stream, handing the output to `sink` in chunks as it is produced, until the stream
// ends, `limit` bytes are made, or the sink returns false (it needs no more; the chunk it was given
// was its last). Nothing past that point is inflated. Returns the output length made.
Result<uint64_t> zlib_inflate_each(ByteSpan input, const std::function<bool(ByteSpan)>& sink,
                                   StopPoll* stop = nullptr, uint64_t limit = kNoLimit);

// The output length of a zlib stream up to cap + 1 (zlib_inflate's total), nothing kept: zlib reads
// it in 64 KiB pieces.
Result<uint64_t> zlib_inflated_length(ByteSpan input, uint64_t cap, StopPoll* stop = nullptr);

// Inflates one zlib stream whose output is rows of `row_bytes` bytes (row_bytes > 0), calling
// on_row(row, index) for each complete row among the first `max_rows`, and reading no further than
// one byte past them (a trailing partial row is dropped). When row_bytes x max_rows is at most
// `whole_max` the output is inflated whole first (zlib_inflate_view), else in zlib's 64 KiB pieces with
// one row kept aside: the rows and the returned output length (up to row_bytes x max_rows + 1, as
// zlib_inflate's total), or the error text, are the same either way (on failure, the rows handed on
// before it are to be dropped). Rows handed on from a whole output count on the poll, a row at a time.
Result<uint64_t> zlib_inflate_rows(ByteSpan input, size_t row_bytes, uint64_t max_rows, uint64_t whole_max,
                                   const std::function<void(const uint8_t* row, uint64_t index)>& on_row,
                                   StopPoll* stop = nullptr);

// The most zlib_inflate_rows holds beside what its caller makes of the rows, for a stream of `length`
// bytes: the rows' room when they are inflated whole, else the one row kept aside.
inline uint64_t inflate_rows_room(uint64_t row_bytes, uint64_t max_rows, uint64_t length,
                                  uint64_t whole_max) {
    const uint64_t cap = max_rows > (UINT64_MAX - 1) / row_bytes ? UINT64_MAX - 1 : max_rows * row_bytes;
    return cap <= whole_max ? inflate_room(cap, length) : row_bytes;
}

}  // namespace qpx

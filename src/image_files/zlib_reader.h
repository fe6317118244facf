// Streaming zlib (RFC 1950) inflation for the QPX file readers: input is fed through a 32 KiB window,
// output is taken as far as the caller asks, and a payload cut short simply ends early.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "qpx/codec.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

class ZlibReader {
public:
    // Reads the zlib stream in `payload`, which must outlive the reader (and so must `stop`). With a
    // poll, each step of zlib counts the bytes it read and made on it.
    explicit ZlibReader(ByteSpan payload, StopPoll* stop = nullptr);
    ~ZlibReader();
    ZlibReader(const ZlibReader&) = delete;
    ZlibReader& operator=(const ZlibReader&) = delete;

    // Fills `out` as far as the stream goes: the count written, less than out.size() only when the
    // stream has ended or its input is used up. Fails with zlib's text (or "invalid stream" when zlib
    // gives none) only for a malformed stream, and only for a fault met before `out` is full (one met
    // after it fails the next read); after a failure every read fails the same way. Fails with
    // stopped_error() once the poll says stop.
    Result<size_t> read(std::span<uint8_t> out);

    // Inflated bytes returned so far.
    uint64_t total_out() const { return total_out_; }

    // Whether the stream's end has been read (with its checksum): false for a payload cut short.
    bool ended() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t total_out_ = 0;
};

// The first min(inflated length, max_len) bytes of a zlib payload; a malformed stream is zlib's text.
// The buffer grows with the data, so a short payload never allocates max_len.
Result<Bytes> inflate_limited(ByteSpan payload, uint64_t max_len, StopPoll* stop = nullptr);

}  // namespace qpx::app

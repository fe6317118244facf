// Stripe-by-stripe reading of striped QPX streams (version 6, flags 0x40), for callers that keep only
// part of a large image in memory: the whole-file decoder and the striped preview.
//
// A striped stream holds stripes of up to 256 rows, each one zlib stream of the rows' vertical
// differences; the row above a stripe's first row is the last row of the stripe before it (zero bytes
// above image row 0), so stripes decode in order. decode_stripe keeps that order itself: index 0
// restarts from the zero row, the next index continues, and any other index first decodes the stripes
// before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qpx/codec.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx {

// One directory record: where a stripe's zlib data lies and which image rows it holds.
struct StripeDirEntry {
    uint32_t offset = 0;     // position of the zlib data from the start of the stream
    uint32_t length = 0;     // its byte count
    uint32_t first_row = 0;  // image row of the stripe's first row
    uint16_t rows = 0;       // rows in the stripe
    friend bool operator==(const StripeDirEntry&, const StripeDirEntry&) = default;
};

class StripeDecoder {
public:
    // Reads the header and the directory of a striped stream; the decoder keeps the bytes. Fails with
    // "read header: {}", "invalid VRW magic", "unsupported version: {}", "not a striped format (flag !=
    // 0x40)", "read dir: {}", "read dir entries: {}" (the inner text "failed to fill whole buffer"), or
    // "Image too large: ..." when one row of W x 3 bytes exceeds max_output_bytes, or "Out of memory: {}
    // bytes for a {}x{} image" (W x H) when an allocation fails.
    static Result<StripeDecoder> open(Bytes stream, uint64_t max_output_bytes = kDefaultDecodeLimit);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint16_t rows_per_stripe() const { return rows_per_stripe_; }
    size_t stripe_count() const { return entries_.size(); }
    const std::vector<StripeDirEntry>& entries() const { return entries_; }
    // Index of the last decoded stripe; -1 when none.
    int32_t last_stripe() const { return last_stripe_; }

    // The rows of stripe `index`, rows x W x 3 bytes of RGB8, top to bottom. Fails with "stripe index {}
    // out of range", "read: {}" (data outside the stream), "zlib: {}", "stripe {} delta size mismatch:
    // expect {} got {}" (the true inflated length), or "Image too large: ..." when the stripe's rows
    // exceed max_output_bytes, or "Out of memory: {} bytes for a {}x{} image" (the stripe's W x rows) when
    // an allocation fails; a failure leaves the decoder as it was. A stripe of 0 rows gives no bytes
    // and leaves the row above the next stripe as it was. `stop` is asked as the stripes before it and
    // its rows are inflated and summed (codec.h): when it says true, the error is stopped_error() and
    // the decoder is as it was.
    Result<Bytes> decode_stripe(size_t index, const StopTest& stop = {});
    // The same, counting the work on a caller's poll (for a reader that counts its own work on it too).
    Result<Bytes> decode_stripe(size_t index, StopPoll& stop);

private:
    StripeDecoder() = default;
    static Result<StripeDecoder> open_checked(Bytes stream, uint64_t max_output_bytes);
    Result<Bytes> decode_in_order(size_t index, StopPoll& stop);
    // Decodes stripe k on top of `above` (the row above its first row), which becomes its last row.
    Result<Bytes> decode_one(size_t k, Bytes& above, StopPoll& stop) const;

    Bytes source_;
    std::vector<StripeDirEntry> entries_;
    Bytes predictor_;  // the last decoded row once a stripe is decoded; empty: the zero row
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int32_t last_stripe_ = -1;
    uint16_t rows_per_stripe_ = 0;
    uint64_t max_output_bytes_ = kDefaultDecodeLimit;
};

// How many stripes, from the first, a reader of a width x height picture reads: up to the last one
// with a row inside the picture (none for a picture of no columns). Each of those is needed, for its
// rows or for the row above the next; the stripes after it change no pixel.
size_t stripes_to_read(std::span<const StripeDirEntry> entries, uint32_t width, uint32_t height);

// Releases a decoder's buffers (letting it go out of scope does the same).
inline void drop_stripe_decoder(StripeDecoder decoder) { (void)decoder; }

}  // namespace qpx

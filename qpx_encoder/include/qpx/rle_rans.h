// The RLE_RANS payload stage on its own, for readers of container files that decode a payload
// themselves (the application's whole-file decoder). Pure function; no state between calls.
//
// A payload's first byte names its form: 'A' a rANS block of the data, 'a' a rANS block of the data's
// run-length stream, 'R' the run-length stream itself.
#pragma once

#include <cstdint>
#include <optional>

#include "qpx/codec.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx {

// Decodes an RLE_RANS payload that stands for at most `max_len` bytes; a payload claiming more fails
// before anything is decoded. Errors are the texts of the stages, unchanged ("rANS block claims {}
// symbols, limit {}", "RLE length {} exceeds limit {}", ...). The bytes returned belong to the caller.
// `stop` is asked as the symbols and runs are decoded (codec.h); when it says stop, the error is
// stopped_error().
Result<Bytes> decode_rle_rans(ByteSpan payload, uint64_t max_len, const StopTest& stop = {});
// The same, counting its work on a caller's poll (a unit per symbol and per byte of a run).
Result<Bytes> decode_rle_rans(ByteSpan payload, uint64_t max_len, StopPoll& stop);

// What a rANS block ('A' first) says of itself, read without decoding a symbol.
struct RansBlockFacts {
    uint32_t count = 0;  // the symbols it claims to code
    // The most symbols its bytes can carry; its reader refuses a block that claims more.
    uint64_t ceiling = UINT64_MAX;
    // Set when one symbol owns all 4096 slots of the table as the reader builds it, with frequency
    // 4096 from slot 0: the state then never changes, every symbol decoded is this value whatever the
    // state and the bytes hold, and the count has no ceiling.
    std::optional<uint8_t> constant;
};

// The facts of a block; fails with the reader's texts for a block whose header or table it refuses. A
// count above the ceiling is told here, not refused.
Result<RansBlockFacts> read_rans_block(ByteSpan block);

// The same for a block of `size` bytes of which only the first, `head`, are at hand (its header and
// table at least: 11 + 5n bytes for n symbols). With an upper bound of the block's length as `size`,
// the ceiling is an upper bound of the block's: it grows with the bytes.
Result<RansBlockFacts> read_rans_block(ByteSpan head, uint64_t size);

}  // namespace qpx

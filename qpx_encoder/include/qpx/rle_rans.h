// The RLE_RANS payload stage on its own, for readers of container files that decode a payload
// themselves (the application's whole-file decoder). Pure function; no state between calls.
//
// A payload's first byte names its form: 'A' a rANS block of the data, 'a' a rANS block of the data's
// run-length stream, 'R' the run-length stream itself.
#pragma once

#include <cstdint>

#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx {

// Decodes an RLE_RANS payload that stands for at most `max_len` bytes; a payload claiming more fails
// before anything is decoded. Errors are the texts of the stages, unchanged ("rANS block claims {}
// symbols, limit {}", "RLE length {} exceeds limit {}", ...). The bytes returned belong to the caller.
Result<Bytes> decode_rle_rans(ByteSpan payload, uint64_t max_len);

}  // namespace qpx

// Row-by-row inflation for readers whose payload is a fixed number of fixed-size rows: rows are handed
// on as they are produced, so no reader holds the whole inflated payload.
#pragma once

#include <cstdint>
#include <functional>

#include "qpx/codec.h"

namespace qpx {

// Inflates one zlib stream and calls `on_row(row, index)` for each complete row of `row_bytes` bytes
// (row_bytes > 0), for at most `max_rows` rows; later output, and a trailing partial row, are counted
// and dropped. Returns the stream's whole output length, or zlib's error text.
Result<uint64_t> inflate_rows(ByteSpan zlib_stream, size_t row_bytes, uint64_t max_rows,
                              const std::function<void(const uint8_t* row, uint64_t index)>& on_row);

}  // namespace qpx

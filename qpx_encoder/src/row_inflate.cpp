// Row-by-row inflation over the codec's deflate door.
#include "row_inflate.h"

#include <algorithm>

#include "deflate.h"

namespace qpx {

// Cuts inflated output into fixed-size rows: the sink passes on rows that lie whole inside a chunk
// and joins split ones in a one-row buffer.
Result<uint64_t> inflate_rows(ByteSpan zlib_stream, size_t row_bytes, uint64_t max_rows,
                              const std::function<void(const uint8_t*, uint64_t)>& on_row) {
    Bytes staged;  // a row split across chunks
    staged.reserve(row_bytes);
    uint64_t rows = 0;
    auto sink = [&](ByteSpan chunk) {
        size_t pos = 0;
        while (pos < chunk.size() && rows < max_rows) {
            if (staged.empty() && chunk.size() - pos >= row_bytes) {
                on_row(chunk.data() + pos, rows++);  // whole row inside the chunk: no copy
                pos += row_bytes;
                continue;
            }
            // With 6-byte rows and chunks of 4 and 10 bytes, 4 are staged, 2 more complete row 0,
            // row 1 goes out uncopied and the last 2 are staged.
            const size_t take = std::min(row_bytes - staged.size(), chunk.size() - pos);
            staged.insert(staged.end(), chunk.begin() + std::ptrdiff_t(pos), chunk.begin() + std::ptrdiff_t(pos + take));
            pos += take;
            if (staged.size() == row_bytes) {
                // The row is valid only during this call, as the buffer is then reused.
                on_row(staged.data(), rows++);
                staged.clear();
            }
        }
    };
    return zlib_inflate_each(zlib_stream, sink);
}

}  // namespace qpx

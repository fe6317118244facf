// Run-length stages: RleStream writer and reader, and the write-only opcode form.
#include "rle.h"

#include <algorithm>

#include "bytes.h"
#include "qpx/strf.h"

namespace qpx {

// Turns bytes into two run-length forms and reads the first one back. encode_rle writes a tag, the
// input length and (value, count) pairs, so 5 5 5 7 becomes 'R', the length 4 in four bytes, then
// 5 3 7 1. decode_rle holds that length against the caller's limit, then expands pairs until it is
// reached. encode_rle_ops stands apart: it measures the runs itself and leaves the choice of
// opcode to put_run.
Bytes encode_rle(ByteSpan input) {
    Bytes out;
    out.reserve(5 + input.size() / 8);
    put_u8(out, kRleTag);
    put_le32(out, uint32_t(input.size()));
    size_t i = 0;
    while (i < input.size()) {
        const uint8_t v = input[i];
        size_t run = 1;
        while (run < 255 && i + run < input.size() && input[i + run] == v) ++run;
        put_u8(out, v);
        put_u8(out, uint8_t(run));
        i += run;
    }
    return out;
}

Error run_of_none(uint64_t pair) {
    return Error{strf("RLE: a run of count 0 at pair {}", pair)};
}

Result<Bytes> decode_rle(ByteSpan stream, uint64_t max_len, StopPoll* stop) {
    if (stream.size() <= 4 || stream[0] != kRleTag) return Error{"Not RLE format"};
    const uint32_t n = load_le32(stream.data() + 1);
    if (n > max_len) return Error{strf("RLE length {} exceeds limit {}", n, max_len)};
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    Bytes out;
    out.reserve(n);
    for (size_t p = 5; p + 1 < stream.size() && out.size() < n; p += 2) {
        if (stream[p + 1] == 0) return run_of_none((p - 5) / 2);
        // Cutting the last run at n keeps the output within its reservation: with n = 4 and two
        // runs of 3, the second adds 1. So only too little data can fail the size check below.
        const size_t take = std::min<size_t>(stream[p + 1], n - out.size());
        out.insert(out.end(), take, stream[p]);
        if (poll(take + 2)) return stopped_error();
    }
    if (out.size() != n) return Error{strf("RLE size mismatch: expected {}, got {}", n, out.size())};
    return out;
}

namespace {

void put_run(Bytes& out, uint8_t v, size_t k) {
    // The caller's cap of 320 keeps the long forms' byte unambiguous: runs of 65..256 give
    // 64..255, and 257..320 wrap to 0..63.
    const uint8_t count = uint8_t(k - 1);  // long forms keep (k - 1) mod 256
    if (v == 0) {
        if (k <= 64) {
            put_u8(out, uint8_t(0x80 | count));
        } else {
            put_u8(out, 0xE0);
            put_u8(out, count);
        }
    } else if (v == 0x7F || v == 0x81) {
        if (k <= 64) {
            put_u8(out, uint8_t(0xA0 | count));
        } else {
            put_u8(out, 0xF0);
            put_u8(out, count);
        }
        put_u8(out, v);
    } else {
        if (k <= 64) {
            put_u8(out, uint8_t(0xC0 | count));
        } else {
            put_u8(out, 0xFF);
            put_u8(out, count);
        }
        put_u8(out, v);
    }
}

}  // namespace

Bytes encode_rle_ops(ByteSpan input) {
    Bytes out;
    const size_t n = input.size();
    size_t i = 0;
    while (i < n) {
        if (i + 1 < n) {
            size_t run = 1;
            while (run < 320 && i + run < n && input[i + run] == input[i]) ++run;
            if (run >= 3) {
                put_run(out, input[i], run);
                i += run;
                continue;
            }
            if (run == 2) {
                put_u8(out, input[i]);
                put_u8(out, input[i]);
                i += 2;
                continue;
            }
        }
        // A literal stretch: up to 255 bytes, ending before three equal bytes.
        size_t copied = 0;
        // Reached only when the next byte differs or there is none, so the first pass copies at
        // least one byte and the outer loop advances. A pair met later in the stretch is copied
        // like any other bytes.
        while (i < n && copied < 255) {
            put_u8(out, input[i++]);
            ++copied;
            if (i + 2 < n && input[i] == input[i + 1] && input[i] == input[i + 2]) break;
        }
    }
    return out;
}

}  // namespace qpx

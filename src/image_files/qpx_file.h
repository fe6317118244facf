// QPX files as the viewer reads them: the header probe and the whole-file decoder, for streams as the
// codec writes them and for two older layouts the codec does not know. Pure functions of the file
// bytes: no file access, no state between calls.
//
// Layouts, told apart by their first four bytes:
//
//   "VRW" 00  a stream as the codec writes it
//     0   "VRW" 00
//     4   marker byte: 0x80 and above a compact stream (decoded by the codec); below, the version of a
//         container
//     5   container flags: 0x40 with version 6 the striped layout (read stripe by stripe); 0x20 palette
//         and 0xC0 sub-palette tiles (decoded by the codec); bit 7: a short payload is rebuilt as
//         running row sums
//     6   width u32 LE, 1 to 65536          10  height u32 LE, 1 to 65536
//     14  payload length L u32 LE           18  two zero bytes
//     20  payload: a rANS block ('A' first) or a zlib stream of W × H × 3 R, G, B bytes
//
//   "VRW" + a non-zero layout byte: Legacy VRW (16-byte header)
//     3   layout byte: bit 0 set filtered rows, clear raw rows
//     4   width u32 LE, 1 to 65536   8  height u32 LE, 1 to 65536   12  L u32 LE   16  zlib payload
//
//   "QPXI": Legacy QPXI (18-byte header), always filtered rows
//     4   two bytes not read   6  width u32 LE   10  height u32 LE   14  L u32 LE   18  zlib payload
//
//   A legacy payload inflates to D bytes, a plane of H rows (n = W × H): one channel when D ≤ n + H
//   (always for QPXI), else R, G, B interleaved; P = n or 3n. When D = P + H every row has one lead
//   byte, which is skipped. Filtered rows hold residuals of the Paeth row filter (unfilter_plane).
//
// The probe reads at most 18 bytes. Fewer than 8 bytes: "File too short". Then:
//   first bytes       marker      length  width / height               shorter
//   "VRW" 00          00-7F       18      u32 LE at 6 / 10 as they are  "Container header truncated"
//   "VRW" 00          80-8F       9       u16 BE at 5 / 7               "Encoder header truncated"
//   "VRW" 00          93-97 9A 9B 9       u16 BE at 5 / 7               "Encoder header truncated"
//   "VRW" 00          90-92       18      u32 LE at 10 / 14             "P14T header truncated"
//   "VRW" 00          A0-A2       18      u32 LE at 10 / 14             "Block pred header truncated"
//   "VRW" 00          D0-DF       9       u16 BE at 5 / 7               "DCT header truncated"
//   "VRW" 00          E0-EF       9       u16 BE at 5 / 7               "GradShort header truncated"
//   "VRW" 00          FC          9       u16 BE at 5 / 7               "Hybrid header truncated"
//   "VRW" 00          FE          14      u32 LE at 6 / 10              "Tiled header truncated"
//   "VRW" 00          other       18      u32 LE at 6 / 10, 1 to 65536  "Unknown QPX marker: 0x{:02X}"
//   "VRW" + non-zero  -           12      u32 LE at 4 / 8               "Legacy VRW header truncated"
//   "QPXI"            -           14      u32 LE at 6 / 10              "Legacy QPXI header truncated"
//   anything else: InvalidMagic
//
// The whole-file decoder routes, in this order: fewer than 8 bytes "File too short"; striped ("VRW" 00,
// 20 bytes or more, version 6, flags 0x40); the codec ("VRW" 00, marker 0x80 and above); a container
// ("VRW" 00, 18 bytes or more); "VRW" 00 with 16 or 17 bytes as Legacy VRW with raw rows; "File too
// short"; Legacy VRW ("File too short" under 16 bytes); QPXI ("File too short" under 16 bytes, "Header
// truncated" at 16 or 17); InvalidMagic. A stream whose header is sound but whose payload cannot yield
// the picture it claims fails first with "Payload too short: {} bytes cannot hold {}x{}" (the bounds of
// every payload kind: qpx_payload.h). On those paths it rejects, in this order:
//   codec        the codec's own text; "Invalid dimensions: {}x{}" (a side of 0); "Decoded data too
//                short: {} for {}x{}"
//   striped      "Stripe: {}" (the stripe reader's open text); "Invalid dimensions: {}x{}" (a side of 0);
//                "Stripe: the stripes hold {} rows, the picture {}" (the directory's rows summed, over
//                the height; before any stripe is inflated); "Stripe decode: {}" (the stripes up to
//                the last one with a row in the picture: those after it are not read)
//   container    "Invalid dimensions: {}x{}"; "Truncated: header says {} bytes but file has {}";
//                (flags 0x20 and 0xC0 go to the codec); "rANS: {}"; "Decompress: {}" (zlib's text);
//                "Decompressed data too short: {} < {}" (D < N without bit 7, or nothing at all)
//   legacy       "Invalid dimensions: {}x{}"; "Truncated data"; "Decompress failed: {}";
//                "Decompressed data too short"; "Decompressed data too short: {} < {}" (D < P)
// and everywhere, before a buffer is allocated: "Image too large: {}x{} needs {} bytes, limit {}" over
// the codec's decode limit (RGB output of 4 GiB), "Not enough memory: {}x{} needs {} bytes, {}
// available" over the caller's budget; an allocation that fails anyway is "Out of memory: {} bytes for
// a {}x{} image". No partial picture is returned.
//
// What each path holds at once, checked against the budget before its decode starts (W × H = n):
//   codec        the codec's RGB picture (3n, from the header's size) and beside it the larger of what
//                its reader holds while it decodes (decode_memory: inflated payloads, symbol buffers,
//                residual rows, a striped stream's copy, ...) and the BGRA copy (4n) made once the codec
//                is done; the codec is then given the budget less that larger part as its limit. No
//                check for the markers whose reader in the codec is a fixed error (0x90 to 0x92, 0xA0 to
//                0xA2, 0xE0 to 0xE4, 0xFE: "P14T decoder stub" and the like), which the codec refuses
//                before it allocates
//   striped      the BGRA picture, the stripe reader's copy of the file, its directory, the largest
//                stripe with its one byte more, and the row above it and the row kept for the next
//   container    rANS: the decoded plane, the BGRA picture and a row, 7n + 3W; zlib: the BGRA picture
//                and a row (after the first row, which tells an empty or broken payload)
//   legacy       the inflated plane's room (3n + H + 1, or n + H + 1 for QPXI, taken at once) and the
//                BGRA picture
// decode_file_samples makes no BGRA copy on the codec's and the legacy paths. Every check counts the
// bytes its caller makes beside the picture too.
//
// The caller's stop test is asked throughout (by the codec, the stripe reader and every loop here, at
// most about 50 ms of work apart, or one allocation of the picture); when it says true the decode ends
// with the error of kind Stopped, which is no message to show.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

// The error of the probe and the whole-file decoder.
struct QpxDecodeError {
    // Stopped: the caller's stop test ended the decode; nothing went wrong and nothing is to be shown.
    enum class Kind : uint8_t { InvalidMagic, UnsupportedFlags, Message, Io, Stopped };
    Kind kind = Kind::Message;
    std::string detail;  // the text of Message and Io

    static QpxDecodeError invalid_magic() { return {Kind::InvalidMagic, {}}; }
    static QpxDecodeError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static QpxDecodeError stopped() { return {Kind::Stopped, {}}; }

    // "Invalid QPX magic number", "Unsupported QPX flags", the message itself, "IO error: {}", or
    // "Stopped".
    std::string text() const;
    // The error as an Error value: `prefix` and text(), marked stopped for Kind::Stopped.
    Error to_error(std::string_view prefix = {}) const;
    friend bool operator==(const QpxDecodeError&, const QpxDecodeError&) = default;
};

// A value or a QpxDecodeError.
template <class T>
class [[nodiscard]] QpxResult {
public:
    QpxResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    QpxResult(QpxDecodeError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    T& operator*() & { return value(); }
    const QpxDecodeError& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

private:
    std::variant<T, QpxDecodeError> v_;
};

struct QpxSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const QpxSize&, const QpxSize&) = default;
};

// The image size from a QPX file's first bytes, without decoding (see the table above).
QpxResult<QpxSize> probe_qpx_header(ByteSpan bytes);

struct QpxDecodeOptions {
    MemoryBudget budget;  // memory the machine can spare (the viewer passes MemAvailable)
    StopTest stop = {};   // asked as the decode goes; empty: never stops (codec.h)
};

// The whole file as B, G, R, 255 pixels, width × height × 4 bytes; a striped stream is decoded stripe
// by stripe into the output, and rows no stripe covers are 0 in all four bytes. Errors as listed above.
QpxResult<BgraBuffer> decode_file_bgra(ByteSpan bytes, const QpxDecodeOptions& options = {});

// A decoded picture as its reader made it: `channels` bytes a pixel, rows top to bottom without
// padding: 1 a grey byte, 3 R, G, B, 4 B, G, R, 255.
struct QpxSamples {
    Bytes bytes;
    uint32_t width = 0, height = 0;
    uint8_t channels = 4;
};

// The whole file for a caller that samples the picture rather than keep it: streams the codec reads give
// its R, G, B picture (or one grey byte a pixel) and legacy files their inflated plane, without the BGRA
// copy decode_file_bgra makes of them; striped and container streams give B, G, R, 255. `beside`: the
// bytes the caller makes beside the picture once it is decoded (the preview's sampled target), counted
// in every memory check (on the codec's path beside the picture in place of the codec's own buffers,
// which are gone by then; on the others as held throughout) and kept out of the codec's limit. Errors
// as decode_file_bgra.
QpxResult<QpxSamples> decode_file_samples(ByteSpan bytes, const QpxDecodeOptions& options, uint64_t beside = 0);

// Undoes the legacy row filter: row_length × rows bytes of residuals (at least that many in
// `residuals`) to the plane. Each byte is predicted (the first of a row by the byte above, the others
// by Paeth of left, above, above-left, all 0 outside the plane), the residual is added as a signed byte
// and the sum clamped to 0 to 255.
Bytes unfilter_plane(ByteSpan residuals, size_t row_length, size_t rows);

}  // namespace qpx::app

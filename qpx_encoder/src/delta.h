// Raw and left-delta compact streams (markers 0x80, 0x81) and the read-only readings 0x82 to 0x86.
//
//   0  magic "VRW\0"
//   4  marker: 0x80 raw, 0x81 left delta (0x82..0x86 read only)
//   5  width  u16 big-endian
//   7  height u16 big-endian
//   9  payload to the end: a zlib stream, or an RLE_RANS payload (first byte 'A', 'a' or 'R')
//
// Payload bytes, W x H x 3, rows top to bottom:
//   0x80  the pixels as they are
//   0x81  each channel minus the same channel of the pixel to the left; a row's first pixel minus the
//         first pixel of the row above; the very first pixel as it is; all modulo 256
//   0x82  R, then G - R and B - R as signed bytes (G, B clamped to 0..255 when read)
//   0x83..0x86  anything: the image reads as mid-grey
// A short payload leaves the rest of the image black; bytes beyond W x H x 3 are ignored.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

// The level-6 zlib stream of one image's pixels, made once per encode call for the candidates that
// both want it (the raw stream and the delta stage's raw payload). Safe to ask from several threads.
// Each of its `users` says done() once it no longer needs the stream; the last one frees it (a get()
// after that makes it again).
class SharedRawDeflate {
public:
    SharedRawDeflate(ByteSpan pixels, unsigned users) : pixels_(pixels), users_(users) {}
    const Bytes& get();
    void done();

private:
    ByteSpan pixels_;
    std::mutex mutex_;
    bool made_ = false;
    unsigned users_;
    Bytes stream_;
};

// Deflates the pixels as they are (level raw_lv when 1..9, else 6). Fails for a side above 65535 (the
// header holds 16 bits). With a budget, gives no stream when it would be longer than `budget` bytes;
// `shared` (optional) supplies the level-6 payload.
Result<EncodeResult> enc_raw(ByteSpan pixels, uint32_t width, uint32_t height, const TuningValues& tuning,
                             uint64_t budget = kNoBudget, SharedRawDeflate* shared = nullptr);

// One payload that the delta stage weighs: the left-delta bytes (marker 0x81) or the pixels (0x80),
// compressed by compress_auto (level 0) or at `level` by compress_stage.
struct DeltaPart {
    bool delta = true;
    int level = 0;
    bool rans = false;
    EncodeMethod method = method::DeltaZlib{};
};

// The tuning values as the raw stream and the delta stage read them for an image of `pixel_bytes`:
// the custom strategy, its delta level and the rANS switch act above 3 MiB only (and the delta level
// only under the custom strategy), so elsewhere they take their defaults. The encoder codes with these,
// so tunings with equal values in effect give equal streams.
TuningValues tuning_in_effect(uint64_t pixel_bytes, const TuningValues& tuning);

// Whether a delta-stage part deflates the pixels at level 6, so that it can take the shared stream.
bool takes_shared_raw(const DeltaPart& part);

// The payloads encode_delta_zlib weighs for an image of `pixel_bytes` under `tuning`, in its order:
// the stream is that of the first shortest.
std::vector<DeltaPart> delta_zlib_parts(uint64_t pixel_bytes, const TuningValues& tuning);

// The stream of one part, or nothing when it would be longer than `budget` bytes. The caller has
// checked the sides (1..65535).
std::optional<EncodeResult> encode_delta_part(ByteSpan pixels, uint32_t width, uint32_t height,
                                              const DeltaPart& part, uint64_t budget = kNoBudget,
                                              SharedRawDeflate* shared = nullptr);

// The smaller of the delta and raw streams, levels and entropy stage chosen by size and tuning.
// Method DeltaZlib (RawZlib when the custom strategy keeps the raw payload alone). Fails for a side
// above 65535.
Result<EncodeResult> encode_delta_zlib(ByteSpan pixels, uint32_t width, uint32_t height,
                                       const TuningValues& tuning);

// Left-delta bytes of (size / 3) / width whole rows.
Bytes delta_filter(ByteSpan pixels, uint32_t width);

// Undoes the left delta in place over the first n bytes of rows of `row` bytes (modulo 256), counting
// each row on the poll: stopped_error() once it says stop.
Status undo_left_delta(Bytes& buf, size_t n, size_t row, StopPoll& stop);

// Above 512 KiB: zlib level 6; otherwise the shorter of RLE_RANS and zlib level 6 (a tie keeps RLE_RANS).
Bytes compress_auto(ByteSpan bytes);

// RLE_RANS with the rANS switch on, else zlib at min(level, 9); absent when zlib fails.
std::optional<Bytes> compress_stage(bool use_rans, ByteSpan bytes, int level);

// A 0x81 stream of the delta payload or a 0x80 stream of the raw one: the raw payload only when it is
// strictly shorter. Method DeltaZlib. Fails with "All compression paths failed" when both are absent.
Result<EncodeResult> pick_delta_or_raw(std::optional<Bytes> delta, std::optional<Bytes> raw, uint32_t width,
                                       uint32_t height, uint64_t pixel_bytes);

// Reads a compact stream of marker 0x80 to 0x86 whose header the dispatcher has checked (at least 10
// bytes, width and height not 0). Method RawZlib.
Result<DecodedImage> decode_compact(ByteSpan stream, const DecodeContext& ctx);

// The most a plane of `total` bytes read from `payload` holds: the payload decoded (an RLE_RANS payload,
// when `rle_rans` takes its first byte) or inflated (as far as `total`, or one byte when `uses_bytes`
// is false) into a buffer, which becomes the plane in place when its room suffices, else is grown into
// the plane's own room while it is held (the compact streams and the codec's containers).
uint64_t plane_payload_held(ByteSpan payload, uint64_t total, bool rle_rans, bool uses_bytes);

// What decode_compact holds (codec.h): the picture, made from its payload as above.
DecodeMemory compact_memory(ByteSpan stream);

}  // namespace qpx

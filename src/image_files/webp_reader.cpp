// libwebp's incremental decoder into caller-owned buffers; an animation's first frame through the
// demuxer.
#include "image_files/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

struct IDecoderDeleter {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The memory libwebp holds beside the output while it decodes a w × h bitstream: a lossless one its
// whole picture as 32-bit pixels; a lossy one with alpha its alpha plane and the alpha's own decode, a
// byte a pixel each; a lossy one without alpha a few rows, not counted.
uint64_t decoder_memory(ByteSpan bitstream, uint32_t w, uint32_t h) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bitstream.data(), bitstream.size(), &f) != VP8_STATUS_OK) return 0;
    const uint64_t pixels = uint64_t(w) * h;
    if (f.format == 2) return pixels * 4;
    return f.has_alpha ? pixels * 2 : 0;
}

// Decodes `bitstream` (a whole file, or a frame's bitstream) into the RGB or RGBA rows at `out`,
// `stride` bytes apart, `size` bytes in all: libwebp's incremental decoder is handed the bytes a piece
// at a time, and between pieces the rows it has given count on the poll.
Status decode_into(ByteSpan bitstream, WEBP_CSP_MODE mode, uint8_t* out, size_t stride, size_t size,
                   StopPoll* stop) {
    WebPDecBuffer output;
    if (!WebPInitDecBuffer(&output)) return Error{webp_status_text(VP8_STATUS_INVALID_PARAM)};
    output.colorspace = mode;
    output.is_external_memory = 1;
    output.u.RGBA.rgba = out;
    output.u.RGBA.stride = int(stride);
    output.u.RGBA.size = size;
    std::unique_ptr<WebPIDecoder, IDecoderDeleter> idec(WebPINewDecoder(&output));
    if (!idec) return Error{webp_status_text(VP8_STATUS_OUT_OF_MEMORY)};
    int rows_counted = 0;
    for (size_t fed = 0;;) {
        const size_t piece = std::min(kWebPPiece, bitstream.size() - fed);
        fed += piece;
        const VP8StatusCode st = WebPIUpdate(idec.get(), bitstream.data(), fed);
        if (st == VP8_STATUS_OK) return {};
        if (st != VP8_STATUS_SUSPENDED) return Error{webp_status_text(st)};
        if (fed == bitstream.size()) return Error{webp_status_text(VP8_STATUS_NOT_ENOUGH_DATA)};
        if (stop == nullptr) continue;
        int rows = rows_counted;
        WebPIDecGetRGB(idec.get(), &rows, nullptr, nullptr, nullptr);
        const uint64_t work = uint64_t(std::max(rows - rows_counted, 0)) * stride + piece;
        rows_counted = std::max(rows, rows_counted);
        if ((*stop)(work)) return stopped_error();
    }
}

// An animation's first frame on a transparent canvas of info's size, as libwebp's frame decoder
// composes it: the frame's bitstream decoded straight into the canvas at the frame's offset.
Result<Picture> decode_first_frame(ByteSpan bytes, const WebPInfo& info, uint64_t limit,
                                   const MemoryBudget& budget, StopPoll* stop) {
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux || WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != info.width ||
        WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != info.height)
        return Error{"cannot decode the animation"};
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return Error{"cannot decode the animation"};
    const ByteSpan bitstream(frame.fragment.bytes, frame.fragment.size);
    const auto x = uint32_t(frame.x_offset), y = uint32_t(frame.y_offset);
    const auto fw = uint32_t(frame.width), fh = uint32_t(frame.height);
    WebPDemuxReleaseIterator(&frame);
    // The demuxer keeps every frame within the canvas.
    if (uint64_t(x) + fw > info.width || uint64_t(y) + fh > info.height)
        return Error{"cannot decode the animation"};

    const uint32_t w = info.width, h = info.height;
    if (auto st = check_picture_size(w, h, 4, limit, budget, decoder_memory(bitstream, fw, fh)); !st)
        return st.err();
    auto canvas = allocate_pixels(uint64_t(w) * h * 4, w, h, stop);
    if (!canvas) return canvas.err();
    const size_t stride = size_t(w) * 4;
    uint8_t* at = canvas->data() + size_t(y) * stride + size_t(x) * 4;
    if (auto st = decode_into(bitstream, MODE_RGBA, at, stride, size_t(fh) * stride, stop); !st)
        return st.err();
    return Picture{std::move(*canvas), w, h, 4};
}

}  // namespace

std::string webp_status_text(int status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "no error";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data (file truncated)";
    }
    return strf("status {}", status);
}

Result<WebPInfo> read_webp_info(ByteSpan bytes) {
    WebPBitstreamFeatures f;
    const VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &f);
    if (st != VP8_STATUS_OK) return Error{webp_status_text(st)};
    if (f.width <= 0 || f.height <= 0) return Error{webp_status_text(VP8_STATUS_BITSTREAM_ERROR)};
    return WebPInfo{uint32_t(f.width), uint32_t(f.height), f.has_alpha != 0, f.has_animation != 0};
}

Result<Picture> decode_webp(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget, StopPoll* stop) {
    auto info = read_webp_info(bytes);
    if (!info) return info.err();
    if (info->animated) return decode_first_frame(bytes, *info, limit, budget, stop);

    const uint32_t w = info->width, h = info->height;
    const uint8_t channels = info->has_alpha ? 4 : 3;
    if (auto st = check_picture_size(w, h, channels, limit, budget, decoder_memory(bytes, w, h)); !st)
        return st.err();
    auto pixels = allocate_pixels(uint64_t(w) * h * channels, w, h, stop);
    if (!pixels) return pixels.err();
    const size_t stride = size_t(w) * channels;
    if (auto st = decode_into(bytes, channels == 4 ? MODE_RGBA : MODE_RGB, pixels->data(), stride,
                              pixels->size(), stop);
        !st)
        return st.err();
    return Picture{std::move(*pixels), w, h, channels};
}

}  // namespace qpx::app

// libwebp into caller-owned buffers; animations through the demux library's frame decoder.
#include "image_files/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first frame on the frame decoder's canvas, handed to `use` while the decoder holds it.
Status first_frame(ByteSpan bytes, const WebPInfo& info, uint64_t limit, const MemoryBudget& budget,
                   const std::function<void(const PictureView&)>& use) {
    // The frame decoder keeps a canvas of its own besides the caller's picture.
    const uint64_t canvas = uint64_t(info.width) * info.height * 4;
    if (auto st = check_picture_size(info.width, info.height, 4, limit, budget, canvas); !st) return st.err();
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return Error{"cannot decode the animation"};
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo anim{};
    if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &anim) || anim.canvas_width != info.width ||
        anim.canvas_height != info.height)
        return Error{"cannot decode the animation"};
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return Error{"cannot decode the animation"};
    use(PictureView{frame, info.width, info.height, 4});
    return {};
}

Result<Picture> decode_first_frame(ByteSpan bytes, const WebPInfo& info, uint64_t limit,
                                   const MemoryBudget& budget) {
    Result<Bytes> pixels = Error{"cannot decode the animation"};
    auto st = first_frame(bytes, info, limit, budget, [&](const PictureView& frame) {
        pixels = allocate_pixels(uint64_t(frame.width) * frame.height * 4, frame.width, frame.height);
        if (pixels) std::memcpy(pixels->data(), frame.samples, pixels->size());
    });
    if (!st) return st.err();
    if (!pixels) return pixels.err();
    return Picture{std::move(*pixels), info.width, info.height, 4};
}

}  // namespace

Status read_webp_first_frame(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget,
                             const std::function<void(const PictureView&)>& use) {
    auto info = read_webp_info(bytes);
    if (!info) return info.err();
    if (!info->animated) return Error{"cannot decode the animation"};
    return first_frame(bytes, *info, limit, budget, use);
}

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

Result<Picture> decode_webp(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget) {
    auto info = read_webp_info(bytes);
    if (!info) return info.err();
    if (info->animated) return decode_first_frame(bytes, *info, limit, budget);

    const uint32_t w = info->width, h = info->height;
    const uint8_t channels = info->has_alpha ? 4 : 3;
    if (auto st = check_picture_size(w, h, channels, limit, budget); !st) return st.err();
    auto pixels = allocate_pixels(uint64_t(w) * h * channels, w, h);
    if (!pixels) return pixels.err();

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Error{webp_status_text(VP8_STATUS_INVALID_PARAM)};
    config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels->data();
    config.output.u.RGBA.stride = int(uint64_t(w) * channels);
    config.output.u.RGBA.size = pixels->size();
    const VP8StatusCode st = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK) return Error{webp_status_text(st)};
    return Picture{std::move(*pixels), w, h, channels};
}

}  // namespace qpx::app

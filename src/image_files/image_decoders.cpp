// Dispatch by format, with the format's name in front of every error.
#include "image_files/image_decoders.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <new>

#include "image_files/bmp_reader.h"
#include "image_files/gif_reader.h"
#include "image_files/jpeg_reader.h"
#include "image_files/png_reader.h"
#include "image_files/webp_reader.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

Error named(ImageFormat format, const std::string& text) {
    return Error{strf("{}: {}", format_name(format), text)};
}

// The error texts leave here without the format's name; decode_picture_as adds it. The single poll
// is handed on by pointer and lives until the decoder has returned.
Result<Picture> decode_as(ByteSpan bytes, ImageFormat f, const MemoryBudget& budget, const StopTest& stop) {
    StopPoll poll(stop);
    switch (f) {
        case ImageFormat::Png: {
            auto r = PngReader::open(bytes);
            if (!r) return r.err();
            return r->read_image(kImageAllocLimit, budget, &poll);
        }
        case ImageFormat::Jpeg: {
            auto r = JpegReader::open(bytes);
            if (!r) return r.err();
            return r->decode(kImageAllocLimit, budget, &poll);
        }
        case ImageFormat::Gif:
            return decode_gif(bytes, kImageAllocLimit, budget, &poll);
        case ImageFormat::WebP:
            return decode_webp(bytes, kImageAllocLimit, budget, &poll);
        case ImageFormat::Bmp:
            return decode_bmp(bytes, kImageAllocLimit, budget, &poll);
        default:
            return Error{unsupported_format_text(f)};
    }
}

// libwebp's buffers for one frame of fw × fh decoded into the caller's memory: a lossless frame's ARGB
// picture with its cache rows and its transforms' sub-sampled images (an eighth of a byte a pixel is
// room for two of blocks of 8 × 8 and more), a lossy frame's rows (and, with alpha, the alpha plane and
// its lossless decode's own plane); the tables of either.
uint64_t webp_frame_bytes(int format, bool alpha, uint64_t fw, uint64_t fh) {
    constexpr uint64_t kTables = uint64_t{512} << 10;
    constexpr int kLossy = 1;
    // Any format but 1 takes the lossless estimate, which is the larger one for the same size, so
    // callers that know no format pass 0. A lossless 1000 × 1000 frame gives 4 × 1,032,000 +
    // 125,000 + 524,288 = 4,777,288 bytes.
    if (format != kLossy) return 4 * (fw * fh + 32 * fw) + fw * fh / 8 + kTables;
    // A lossy 1000 × 1000 frame needs 64,000 + 524,288 = 588,288 bytes, and 2,000,000 more with
    // alpha.
    return (alpha ? 2 * fw * fh : 0) + 64 * fw + kTables;
}

// The result has no way to carry an error, so bytes whose features cannot be read count as 0.
uint64_t webp_working_bytes(ByteSpan bytes, uint64_t w, uint64_t h) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return 0;
    if (!f.has_animation) return webp_frame_bytes(f.format, f.has_alpha != 0, w, h);
    // The first frame (no larger than the canvas) is decoded straight into the canvas, which is the
    // picture: only the frame's own buffers are held beside it.
    const WebPData data{bytes.data(), bytes.size()};
    // The demuxer refers to the caller's bytes without copying them, and the handle deletes it on
    // every return.
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
    WebPIterator it{};
    // libwebp counts frames from 1; 0 would ask for the last one. Without a first frame, the
    // estimate is that of a lossless frame as large as the canvas.
    if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &it)) return webp_frame_bytes(0, true, w, h);
    WebPBitstreamFeatures ff;
    // For an animation the file's own features name no single format, so the first frame's
    // bitstream is asked instead.
    const bool read = WebPGetFeatures(it.fragment.bytes, it.fragment.size, &ff) == VP8_STATUS_OK;
    // Negative sides become 0 before the cast, which would otherwise turn them into huge numbers;
    // a frame 300 wide on a canvas of 200 counts as 200.
    const uint64_t fw = std::min<uint64_t>(uint64_t(std::max(it.width, 0)), w);
    const uint64_t fh = std::min<uint64_t>(uint64_t(std::max(it.height, 0)), h);
    const uint64_t frame =
        read ? webp_frame_bytes(ff.format, ff.has_alpha != 0, fw, fh) : webp_frame_bytes(0, true, fw, fh);
    // The iterator is released after the last use of its fragment and before the demuxer it came
    // from is deleted.
    WebPDemuxReleaseIterator(&it);
    return frame;
}

}  // namespace

uint64_t decoder_working_bytes(ByteSpan bytes, const ImageInfo& info) {
    const uint64_t w = info.width;
    switch (info.format) {
        case ImageFormat::Png:  // libpng's row and the row before (8 bytes a pixel at most), zlib's window
            // Each row has one filter byte before its samples: a width of 1000 gives 2 × 8001 +
            // 262,144 = 278,146 bytes.
            return 2 * (8 * w + 1) + (uint64_t{256} << 10);
        case ImageFormat::Jpeg: {
            // The file is opened again because `info` holds only sizes, not what library_bytes()
            // depends on; a failed open counts as 0.
            auto r = JpegReader::open(bytes);
            return r ? r->library_bytes() : 0;
        }
        case ImageFormat::Gif:  // a frame's row of indices (a frame's width is 16-bit), giflib's tables
            return (uint64_t{64} << 10) + (uint64_t{64} << 10);
        case ImageFormat::WebP:
            return webp_working_bytes(bytes, w, info.height);
        default:
            return 0;
    }
}

Result<ImageInfo> read_image_header(ByteSpan bytes, ImageFormat f) {
    switch (f) {
        case ImageFormat::Png: {
            auto r = PngReader::open(bytes);
            if (!r) return r.err();
            return ImageInfo{f, r->header().width, r->header().height, r->picture_channels()};
        }
        case ImageFormat::Jpeg: {
            auto r = JpegReader::open(bytes);
            if (!r) return r.err();
            // Opening can succeed on a file without a frame, so this is asked before the width and
            // height are used.
            if (!r->has_frame()) return Error{"JPEG datastream contains no image"};
            return ImageInfo{f, r->width(), r->height(), 3};
        }
        case ImageFormat::Gif: {
            auto r = read_gif_size(bytes);
            if (!r) return r.err();
            // Only the screen size has been read, so a GIF without any image passes here and fails
            // when it is decoded.
            return ImageInfo{f, r->width, r->height, 4, true};
        }
        case ImageFormat::WebP: {
            auto r = read_webp_info(bytes);
            if (!r) return r.err();
            // An animation counts as 4 channels even when its alpha flag is off.
            return ImageInfo{f, r->width, r->height, uint8_t(r->has_alpha || r->animated ? 4 : 3)};
        }
        case ImageFormat::Bmp: {
            auto r = read_bmp_info(bytes);
            if (!r) return r.err();
            return ImageInfo{f, r->width, r->height, uint8_t(r->has_alpha ? 4 : 3), r->rle};
        }
        default:
            return Error{unsupported_format_text(f)};
    }
}

Result<ImageInfo> read_image_info(ByteSpan bytes, ImageFormat format) {
    // This text already contains the format, so it is returned without named().
    if (!is_decoded_format(format)) return Error{unsupported_format_text(format)};
    auto info = read_image_header(bytes, format);
    if (!info) return named(format, info.error());
    // No caller's budget reaches this function; decoding checks the size again with the real one.
    if (auto st = check_picture_size(info->width, info->height, info->channels, kImageAllocLimit, {}); !st)
        return named(format, st.error());
    return info;
}

Result<Picture> decode_picture_as(ByteSpan bytes, ImageFormat format, const MemoryBudget& budget,
                                  const StopTest& stop) {
    if (!is_decoded_format(format)) return Error{unsupported_format_text(format)};
    // Readers may throw while allocating, as the GIF reader's row of indices can; the exception
    // becomes an ordinary error here.
    try {
        auto picture = decode_as(bytes, format, budget, stop);
        if (!picture) return picture.err(strf("{}: ", format_name(format)));
        return picture;
    } catch (const std::bad_alloc&) {
        return named(format, "out of memory");
    }
}

Result<Picture> decode_picture_sampled(ByteSpan bytes, ImageFormat format, uint32_t width, uint32_t height,
                                       const MemoryBudget& budget, const StopTest& stop) {
    try {
        StopPoll poll(stop);
        // This error stands unless one of the two formats below replaces it, and it gets no
        // prefix.
        Result<Picture> picture = Error{unsupported_format_text(format)};
        if (format == ImageFormat::Gif) picture = decode_gif_sampled(bytes, width, height, budget, &poll);
        if (format == ImageFormat::Bmp) picture = decode_bmp_sampled(bytes, width, height, budget, &poll);
        if (!picture && (format == ImageFormat::Gif || format == ImageFormat::Bmp))
            return picture.err(strf("{}: ", format_name(format)));
        return picture;
    } catch (const std::bad_alloc&) {
        return named(format, "out of memory");
    }
}

Result<Picture> decode_picture(ByteSpan bytes, const MemoryBudget& budget, const StopTest& stop) {
    const auto format = guess_format(bytes);
    if (!format) return Error{std::string(kUnknownFormatText)};
    return decode_picture_as(bytes, *format, budget, stop);
}

Result<RgbImage> decode_rgb8(ByteSpan bytes, const MemoryBudget& budget, const StopTest& stop) {
    auto picture = decode_picture(bytes, budget, stop);
    if (!picture) return picture.err();
    // The sizes are copied before the picture is moved from, as the out-of-memory text below needs
    // them.
    const uint32_t w = picture->width, h = picture->height;
    try {
        StopPoll poll(stop);
        RgbImage rgb = image_to_rgb(std::move(*picture), &poll);
        // image_to_rgb returns a plain image, so a stop during the conversion shows only in the
        // poll; without this test an unfinished image could pass as a result.
        if (poll.stopped()) return stopped_error();
        return rgb;
    } catch (const std::bad_alloc&) {
        return out_of_memory(uint64_t(w) * h * 3, w, h);
    }
}

}  // namespace qpx::app

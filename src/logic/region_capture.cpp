// Region capture: grab, overlay, crop, and the clipboard copy.
#include "logic/region_capture.h"

#include <zlib.h>

#include <cstdio>
#include <limits>
#include <new>

#include "image_files/png_writer.h"
#include "logic/worker.h"
#include "platform/threads.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

using Kind = CaptureOutcome::Kind;

CaptureOutcome outcome(Kind kind, std::string text) {
    return CaptureOutcome{kind, {}, std::move(text)};
}

// Level 9 keeps the fallback stream as small as zlib can make it.
Result<Bytes> zlib_compress_best(ByteSpan data) {
    Bytes out;
    try {
        // compressBound gives the worst case for this input size, so compress2 cannot run out of
        // room.
        out.resize(compressBound(static_cast<uLong>(data.size())));
    } catch (const std::bad_alloc&) {
        return Error{"内存分配失败"};
    }
    // In and out: the buffer's capacity going in, the bytes actually written coming back, to which
    // the buffer is then cut.
    uLongf length = static_cast<uLongf>(out.size());
    const int rc = compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9);
    if (rc != Z_OK) return Error{strf("zlib: {}", zError(rc))};
    out.resize(length);
    return out;
}

}  // namespace

CaptureDevices capture_devices(const platform::Services& services) {
    // Pointers may be null. capture_once checks the grabber and the overlay,
    // copy_selection_to_clipboard the clipboard.
    return CaptureDevices{services.screen_grabber, services.capture_overlay, services.clipboard};
}

Result<EncodeResult> encode_lossless(ByteSpan rgb, uint32_t width, uint32_t height) {
    return encode_image(rgb, width, height, EncodePreset::lossless_only());
}

Result<Bytes> bgra_chunks_to_rgb(ByteSpan bgrx, uint32_t width, uint32_t height) {
    const uint64_t count = uint64_t{width} * height;
    // The loop below reads four bytes for each counted pixel without further checks, so the sizes
    // must agree first. The count is 64-bit, so width times height does not wrap.
    if (bgrx.size() != count * 4) {
        return Error{strf("图像数据与尺寸不一致 ({}x{}, {} 字节)", width, height, bgrx.size())};
    }
    Bytes rgb;
    try {
        rgb.resize(count * 3);
    } catch (const std::bad_alloc&) {
        return Error{"内存分配失败"};
    }
    const uint8_t* in = bgrx.data();
    uint8_t* out = rgb.data();
    for (uint64_t i = 0; i < count; ++i, in += 4, out += 3) {
        // Reverses the colour order and drops the fourth byte.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
    return rgb;
}

Result<Bytes> bgra_chunks_to_rgb(const qpx::BgraBuffer& picture) {
    return bgra_chunks_to_rgb(picture.pixels, picture.width, picture.height);
}

Result<Bytes> raw_container_stream(ByteSpan rgb, uint32_t width, uint32_t height) {
    Result<Bytes> payload = zlib_compress_best(rgb);
    if (!payload) return payload.err();
    // The header takes the payload's length as 32 bits, so a longer one would be cut by the cast.
    if (payload->size() > std::numeric_limits<uint32_t>::max()) return Error{"图像过大"};
    try {
        Bytes stream = write_container_header(0x80, width, height, static_cast<uint32_t>(payload->size()));
        stream.insert(stream.end(), payload->begin(), payload->end());
        return stream;
    } catch (const std::bad_alloc&) {
        return Error{"内存分配失败"};
    }
}

Result<Bytes> region_stream(ByteSpan bgrx, uint32_t width, uint32_t height, const LosslessEncoder& encode,
                            const StopTest& stop) {
    // An empty StopTest means the caller never stops; calling it would throw.
    const auto stopped = [&] { return stop && stop(); };
    Result<Bytes> rgb = bgra_chunks_to_rgb(bgrx, width, height);
    if (!rgb) return rgb.err();
    if (stopped()) return stopped_error();
    Result<EncodeResult> encoded = encode(*rgb, width, height);
    // Asked before the encoder's result is looked at, so that a stop during an encode that failed
    // does not go on to compress the raw container.
    if (stopped()) return stopped_error();
    if (encoded) return std::move(encoded->data);
    // The encoder failed, and its error is dropped in favour of the container made from the same
    // RGB bytes.
    return raw_container_stream(*rgb, width, height);
}

Result<Bytes> region_stream(const qpx::BgraBuffer& region, const LosslessEncoder& encode) {
    return region_stream(region.pixels, region.width, region.height, encode, {});
}

platform::FormatMaker clipboard_stream(LosslessEncoder encode) {
    // The closure owns its encoder, because the clipboard may call it long after this function has
    // returned.
    return [encode = std::move(encode)](ByteSpan bgrx, uint32_t width, uint32_t height,
                                        const StopTest& stop) -> Result<Bytes> {
        Result<Bytes> stream = region_stream(bgrx, width, height, encode, stop);
        // A stop is an expected end and is not logged. The result goes back to the clipboard
        // either way.
        if (!stream && !stream.stopped())
            std::fprintf(stderr, "[screenshot] 剪贴板失败: %s\n", stream.error().c_str());
        return stream;
    };
}

Status copy_selection_to_clipboard(platform::Clipboard* clipboard, qpx::BgraBuffer region,
                                   const LosslessEncoder& encode) {
    if (!clipboard) return Error{"剪贴板不可用"};
    // Copying the encoder into the maker and building the image can allocate, so running out of
    // memory becomes an error like the clipboard's own.
    try {
        return clipboard->offer(
            platform::ClipboardImage{std::move(region), clipboard_stream(encode), encode_screen_png});
    } catch (const std::bad_alloc&) {
        return Error{"内存分配失败"};
    }
}

namespace {

CaptureOutcome capture_once(const CaptureDevices& devices, const std::atomic<bool>& stop,
                            const LosslessEncoder& encode) {
    // A missing clipboard is not checked here, since only a Copy needs one.
    if (!devices.grabber || !devices.overlay) return outcome(Kind::Failed, kNoScreenText);
    Result<qpx::BgraBuffer> grab = devices.grabber->grab_primary();
    if (!grab) return outcome(Kind::Failed, grab.error());
    Result<platform::OverlayOutcome> shown = devices.overlay->run(*grab, stop);
    if (!shown) return outcome(Kind::Failed, shown.error());

    // Clamped before it is measured: a drag that leaves only one column on the monitor counts as
    // too small, however wide it was drawn.
    const platform::PixelRect rect = platform::clamp_selection(shown->selection, grab->width, grab->height);
    const bool big_enough = rect.width >= 2 && rect.height >= 2;
    // The overlay ran at the window's priority, and so does a Copy's offer: the clipboard's own thread,
    // which a first offer starts, answers pastes for the life of the program at the priority it starts
    // with. What follows (the crop of a confirmed region, its encode) is a worker's work.
    if (shown->action != platform::OverlayAction::Copy) platform::lower_thread_priority();
    switch (shown->action) {
        case platform::OverlayAction::Cancel:
            return outcome(Kind::Cancelled, kCaptureCancelledText);
        case platform::OverlayAction::Copy: {
            if (!big_enough) return outcome(Kind::Cancelled, kCaptureCancelledText);
            // In the grab's memory: the clipboard is taken without waiting for fresh memory.
            Result<qpx::BgraBuffer> region = platform::crop_picture_in_place(std::move(*grab), rect);
            // A failed crop takes the same path as a refused offer, so both end as CopyFailed with
            // their own text.
            Status copied = region
                                ? copy_selection_to_clipboard(devices.clipboard, std::move(*region), encode)
                                : region.err();
            // Lowered only after the offer has returned, so that a clipboard thread started by it
            // keeps the window's priority.
            platform::lower_thread_priority();
            // A successful copy carries the "Cancelled" text too; callers tell the two apart by
            // kind.
            if (copied) return outcome(Kind::Copied, kCaptureCancelledText);
            std::fprintf(stderr, "[screenshot] 剪贴板失败: %s\n", copied.error().c_str());
            return outcome(Kind::CopyFailed, copied.error());
        }
        case platform::OverlayAction::Confirm: {
            if (!big_enough) return outcome(Kind::TooSmall, kSelectionTooSmallText);
            // Unlike the Copy case, this crops into a separate buffer and leaves the grab intact
            // until the function returns.
            Result<qpx::BgraBuffer> region = platform::crop_picture(*grab, rect);
            if (!region) return outcome(Kind::Failed, region.error());
            return CaptureOutcome{Kind::Region, std::move(*region), {}};
        }
    }
    // Reached only by an action outside the three cases, which then counts as a cancel.
    return outcome(Kind::Cancelled, kCaptureCancelledText);
}

}  // namespace

CaptureOutcome capture_region(const CaptureDevices& devices, const std::atomic<bool>& stop,
                              const LosslessEncoder& encode) {
    try {
        return capture_once(devices, stop, encode);
    } catch (...) {
        // Called inside the handler, where the exception is still current and its text can be
        // read.
        return outcome(Kind::Failed, current_exception_text());
    }
}

}  // namespace qpx::app

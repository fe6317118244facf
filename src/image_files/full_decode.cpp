// The full-resolution decode.
#include "image_files/full_decode.h"

#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "image_files/image_decoders.h"
#include "image_files/jpeg_reader.h"
#include "image_files/qpx_file.h"
#include "image_files/qpx_layout.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Only decides whether a warning is logged; the decode goes on either way. A 16384×8192 picture is
// exactly 512 and does not warn.
constexpr double kWarnMb = 512.0;

// Counts in units of 2^20 bytes: 4000×3000 gives about 45.8, logged as 46.
double rgba_mb(uint32_t w, uint32_t h) {
    return double(w) * h * 4 / double(1 << 20);  // a QPX header's sides may be 32-bit
}

// The memory a decode to RGBA holds at its peak: the decoder's picture and beside it its libraries' own
// buffers (`working`), which go when the decoder returns, or then the RGBA copy made of the picture
// (none when the picture is RGBA already: it is taken over), whichever is more.
Status check_full(uint32_t w, uint32_t h, uint8_t channels, uint64_t working, const MemoryBudget& budget) {
    const uint64_t n = uint64_t(w) * h;
    const uint64_t copy = channels == 4 ? 0 : n * 4;
    // Example: 1000×1000 RGB with 1,000,000 working bytes needs 3,000,000 + max(1,000,000,
    // 4,000,000) = 7,000,000. The limit passed is the largest 64-bit value, which leaves the
    // budget to decide.
    return check_bytes(saturated_add(n * channels, std::max(working, copy)), w, h,
                       std::numeric_limits<uint64_t>::max(), budget);
}

// Passes a decode error on with `prefix`, otherwise converts the picture, reusing its storage
// where it can.
Result<RgbaBuffer> picture_to_rgba(Result<Picture> picture, std::string_view prefix, StopPoll& stop) {
    if (!picture) return picture.err(prefix);
    // Copied out first because the picture is moved from before the handler below needs its size.
    const uint32_t w = picture->width, h = picture->height;
    try {
        RgbaBuffer rgba = image_to_rgba(std::move(*picture), &stop);
        // The conversion has no error result of its own, so the poll has to be asked before the
        // buffer is taken as complete.
        if (stop.stopped()) return stopped_error();
        return rgba;
    } catch (const std::bad_alloc&) {
        return Error{std::string(prefix) + out_of_memory(uint64_t(w) * h * 4, w, h).text};
    }
}

// Picks the path by the leading bytes: QPX first, then JPEG, then whatever guess_format
// recognises. Each path reads the size from the header and logs it if large before decoding any
// pixels.
Result<RgbaBuffer> decode_full(ByteSpan f, std::ostream& log, const MemoryBudget& budget,
                               const StopTest& stop_test) {
    using namespace qpx_layout;
    // Serves the conversions to RGBA made here; the decoders are handed `stop_test` itself.
    StopPoll stop(stop_test);
    if (f.size() >= 4 && (is_qpxi(f) || std::equal(f.begin(), f.begin() + 3, "VRW"))) {
        auto size = probe_qpx_header(f);
        if (!size) return Error{"QPX: " + size.error().text()};
        const double m = rgba_mb(size->width, size->height);
        if (m > kWarnMb)
            log << strf(
                "[image_loader] ⚠️ QPX 全分辨率 {}x{} (~{:.0}MB RGBA)，内存较大请留意\n",
                size->width, size->height, m);
        log << strf("[image_loader] QPX 全分辨率 {}x{} (~{:.0}MB RGBA)\n", size->width, size->height, m);
        // No check_full on this path: the budget goes into the decoder along with the stop test.
        auto bgra = decode_file_bgra(f, {budget, stop_test});
        if (!bgra) return bgra.error().to_error("QPX 全分辨率: ");
        RgbaBuffer rgba = bgra_to_rgba(std::move(*bgra), &stop);
        if (stop.stopped()) return stopped_error();
        return rgba;
    }
    if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) {
        // This reader supplies only the size and the libraries' memory need; the decode below
        // starts again from the file's bytes.
        auto reader = JpegReader::open(f);
        if (!reader) return reader.err("JPEG info: ");
        if (!reader->has_frame()) return Error{"JPEG: 无尺寸"};
        const uint32_t w = reader->width(), h = reader->height();
        const double m = rgba_mb(w, h);
        if (m > kWarnMb)
            log << strf("[image_loader] ⚠️ JPEG 全分辨率 {}x{} (~{:.0}MB RGBA)，注意内存\n", w,
                        h, m);
        // Counted as three channels, so the RGBA copy is always part of the estimate.
        if (auto st = check_full(w, h, 3, reader->library_bytes(), budget); !st)
            return st.err("JPEG 全分辨率: ");
        return picture_to_rgba(decode_picture_as(f, ImageFormat::Jpeg, budget, stop_test),
                               "JPEG 全分辨率: ", stop);
    }
    const auto format = guess_format(f);
    if (!format) return Error{strf("格式识别: {}", kUnknownFormatText)};
    auto info = read_image_info(f, *format);
    if (!info) return info.err("读尺寸: ");
    const double m = rgba_mb(info->width, info->height);
    if (m > kWarnMb)
        log << strf("[image_loader] ⚠️ {} 全分辨率 {}x{} (~{:.0}MB RGBA)，注意内存\n",
                    log_format_name(*format), info->width, info->height, m);
    // Here the channel count comes from the header, so a four-channel picture is charged for no
    // copy.
    if (auto st =
            check_full(info->width, info->height, info->channels, decoder_working_bytes(f, *info), budget);
        !st)
        return st.err("全分辨率解码: ");
    return picture_to_rgba(decode_picture_as(f, *format, budget, stop_test), "全分辨率解码: ", stop);
}

}  // namespace

// Catches allocation failures from any step of decode_full; those while converting a decoded
// Picture are already handled in picture_to_rgba, with its prefix.
Result<RgbaBuffer> decode_full_rgba(ByteSpan bytes, std::ostream& log, const MemoryBudget& budget,
                                    const StopTest& stop) {
    try {
        return decode_full(bytes, log, budget, stop);
    } catch (const std::bad_alloc&) {
        return out_of_memory_reading(bytes);
    }
}

// Reads the header afresh, since the failed decode leaves no size behind. A header that cannot be
// read leaves `size` empty and gives the short text.
Error out_of_memory_reading(ByteSpan f) {
    std::optional<std::pair<uint32_t, uint32_t>> size;
    if (f.size() >= 4 && (qpx_layout::is_qpxi(f) || std::equal(f.begin(), f.begin() + 3, "VRW"))) {
        if (auto s = probe_qpx_header(f)) size = {s->width, s->height};
    } else if (const auto format = guess_format(f)) {
        // The header as it claims: a picture past the decoders' limit may still be previewed.
        if (auto info = read_image_header(f, *format)) size = {info->width, info->height};
    }
    if (!size) return Error{"Out of memory"};
    // Two 32-bit sides multiply within 64 bits, but the factor 4 may not fit: 2^31 × 2^31 × 4 is
    // 2^64, so the largest 64-bit value is reported instead of a wrapped one.
    const uint64_t rgba =
        checked_mul(uint64_t(size->first) * size->second, 4).value_or(std::numeric_limits<uint64_t>::max());
    return out_of_memory(rgba, size->first, size->second);
}

}  // namespace qpx::app

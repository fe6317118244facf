// libpng's writer behind setjmp-safe steps.
#include "image_files/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

// What the pixels hold and how hard to compress them.
enum class Source : uint8_t {
    Rgba,        // R, G, B, A: written as RGBA at libpng's default compression
    ScreenBgrx,  // B, G, R, unused: written as RGB, zlib level 1 and the Up filter
};

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Bytes* out = nullptr;
    const StopTest* stop = nullptr;
    bool stopped = false;
    char message[256] = {};

    ~WriteState() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// ---- Callbacks and guarded steps: plain C frames only (no object with a destructor) ----------------

void on_error(png_structp png, png_const_charp message) {
    auto* s = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Appends to the output; a failed allocation becomes libpng's error once the exception is gone.
void on_write(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        s->out->insert(s->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// After every row: ends the encode through libpng's error path when the caller wants it stopped.
void on_row_written(png_structp png, png_uint_32, int) {
    auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
    if (!(*s->stop)()) return;
    s->stopped = true;
    png_error(png, "stopped");
}

bool guarded_write(WriteState* s, const uint8_t* pixels, uint32_t width, uint32_t height, Source source) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    const bool screen = source == Source::ScreenBgrx;
    png_set_IHDR(s->png, s->info, width, height, 8, screen ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (screen) {
        // Screenshots come out at most about a quarter larger than at libpng's defaults, in a fifth of
        // the time or less; the defaults' deeper search costs seconds on a noisy 4K region.
        png_set_compression_level(s->png, 1);
        png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    }
    png_write_info(s->png, s->info);
    if (screen) {
        png_set_bgr(s->png);
        png_set_filler(s->png, 0, PNG_FILLER_AFTER);  // the fourth byte is dropped
    }
    const size_t stride = size_t{width} * 4;
    for (uint32_t y = 0; y < height; ++y) png_write_row(s->png, pixels + size_t{y} * stride);
    png_write_end(s->png, nullptr);
    return true;
}

Result<Bytes> encode(ByteSpan pixels, uint32_t width, uint32_t height, Source source,
                     const StopTest& stop) try {
    if (width == 0 || height == 0) return Error{"PNG: empty picture"};
    if (pixels.size() != uint64_t{width} * height * 4) {
        return Error{strf("PNG: {} bytes for {}x{}", pixels.size(), width, height)};
    }
    Bytes out;
    WriteState s;
    s.out = &out;
    s.stop = &stop;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    if (!s.png) return Error{"PNG: out of memory"};
    s.info = png_create_info_struct(s.png);
    if (!s.info) return Error{"PNG: out of memory"};
    png_set_write_fn(s.png, &s, on_write, on_flush);
    if (stop) png_set_write_status_fn(s.png, on_row_written);
    // PNG's own limit on a side (2^31 - 1) is far above what a uint32_t picture of this size holds.
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    if (!guarded_write(&s, pixels.data(), width, height, source)) {
        if (s.stopped) return stopped_error();
        return Error{strf("PNG: {}", s.message)};
    }
    return out;
} catch (const std::bad_alloc&) {
    return Error{"PNG: out of memory"};
}

}  // namespace

Result<Bytes> encode_png(ByteSpan rgba, uint32_t width, uint32_t height) {
    return encode(rgba, width, height, Source::Rgba, {});
}

Result<Bytes> encode_screen_png(ByteSpan bgrx, uint32_t width, uint32_t height, const StopTest& stop) {
    return encode(bgrx, width, height, Source::ScreenBgrx, stop);
}

}  // namespace qpx::app

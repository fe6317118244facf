// libpng's writer behind setjmp-safe steps.
#include "image_files/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Bytes* out = nullptr;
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

bool guarded_write(WriteState* s, const uint8_t* rgba, uint32_t width, uint32_t height) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_IHDR(s->png, s->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    const size_t stride = size_t{width} * 4;
    for (uint32_t y = 0; y < height; ++y) png_write_row(s->png, rgba + size_t{y} * stride);
    png_write_end(s->png, nullptr);
    return true;
}

}  // namespace

Result<Bytes> encode_png(ByteSpan rgba, uint32_t width, uint32_t height) try {
    if (width == 0 || height == 0) return Error{"PNG: empty picture"};
    if (rgba.size() != uint64_t{width} * height * 4) {
        return Error{strf("PNG: {} bytes for {}x{}", rgba.size(), width, height)};
    }
    Bytes out;
    WriteState s;
    s.out = &out;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    if (!s.png) return Error{"PNG: out of memory"};
    s.info = png_create_info_struct(s.png);
    if (!s.info) return Error{"PNG: out of memory"};
    png_set_write_fn(s.png, &s, on_write, on_flush);
    // PNG's own limit on a side (2^31 - 1) is far above what a uint32_t picture of this size holds.
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    if (!guarded_write(&s, rgba.data(), width, height)) return Error{strf("PNG: {}", s.message)};
    return out;
} catch (const std::bad_alloc&) {
    return Error{"PNG: out of memory"};
}

}  // namespace qpx::app

// libjpeg's compressor behind setjmp-safe steps.
#include "image_files/jpeg_writer.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <memory>
#include <new>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Compresses an RGBA picture into a JPEG held in memory. encode_jpeg checks the input, owns the
// buffers and runs guarded_create, then guarded_write. The library fills `chunk`, and the
// destination callbacks move its contents to `out`. Callbacks find this shared state through
// client_data, and errors leave a message in it before jumping back to the guarded step that is
// running.
struct WriteState {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_destination_mgr dest{};
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    // Stays false if creation jumps out, so the destructor destroys only a compressor that was
    // fully created.
    bool created = false;
    Bytes* out = nullptr;
    uint8_t chunk[1 << 16] = {};  // the library writes here; full chunks are appended to `out`

    ~WriteState() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

// ---- Callbacks and guarded steps: plain C frames only (no object with a destructor) ----------------

WriteState* state_of(j_common_ptr cinfo) {
    return static_cast<WriteState*>(cinfo->client_data);
}

[[noreturn]] void fail_with(WriteState* s, const char* message) {
    std::snprintf(s->message, sizeof s->message, "%s", message);
    std::longjmp(s->jump, 1);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
    WriteState* s = state_of(cinfo);
    (*cinfo->err->format_message)(cinfo, s->message);
    // libjpeg requires that error_exit does not return; the jump ends the running step, which then
    // returns false.
    std::longjmp(s->jump, 1);
}

// Replaces the default handler, which prints to stderr.
void on_output(j_common_ptr) {}

// Turns bad_alloc into a result, because an exception must not unwind through the library's C
// frames. Callers jump only after this has returned.
bool append(WriteState* s, size_t n) {
    try {
        s->out->insert(s->out->end(), s->chunk, s->chunk + n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void init_destination(j_compress_ptr cinfo) {
    WriteState* s = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    s->dest.next_output_byte = s->chunk;
    s->dest.free_in_buffer = sizeof s->chunk;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    WriteState* s = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    // Appends the whole chunk without consulting free_in_buffer, which libjpeg does not promise to
    // have updated at this call.
    if (!append(s, sizeof s->chunk)) fail_with(s, "out of memory");
    init_destination(cinfo);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    WriteState* s = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    // Only the used part is appended: with 65,000 of 65,536 bytes free, that is 536.
    if (!append(s, sizeof s->chunk - s->dest.free_in_buffer)) fail_with(s, "out of memory");
}

bool guarded_create(WriteState* s) {
    if (setjmp(s->jump)) return false;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    s->dest.init_destination = init_destination;
    s->dest.empty_output_buffer = empty_output_buffer;
    s->dest.term_destination = term_destination;
    // Set after creation, which clears the struct except for err and client_data.
    s->cinfo.dest = &s->dest;
    return true;
}

// Compresses the picture, turning one RGBA row at a time into the R, G, B row `rgb`.
bool guarded_write(WriteState* s, const uint8_t* rgba, uint32_t width, uint32_t height, int quality,
                   uint8_t* rgb) {
    // Arms the jump again, since the target set in guarded_create died with that call's frame.
    if (setjmp(s->jump)) return false;
    s->cinfo.image_width = width;
    s->cinfo.image_height = height;
    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and must precede the quality call, whose tables it
    // would otherwise overwrite.
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    jpeg_start_compress(&s->cinfo, TRUE);
    const size_t stride = size_t{width} * 4;
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
    // row.
    while (s->cinfo.next_scanline < height) {
        const uint8_t* src = rgba + size_t{s->cinfo.next_scanline} * stride;
        for (uint32_t x = 0; x < width; ++x) {
            // Alpha is dropped, not blended.
            rgb[3 * size_t{x}] = src[4 * size_t{x}];
            rgb[3 * size_t{x} + 1] = src[4 * size_t{x} + 1];
            rgb[3 * size_t{x} + 2] = src[4 * size_t{x} + 2];
        }
        JSAMPROW row = rgb;
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    // Flushes the last partial chunk through term_destination; `out` is incomplete before this.
    jpeg_finish_compress(&s->cinfo);
    return true;
}

}  // namespace

Result<Bytes> encode_jpeg(ByteSpan rgba, uint32_t width, uint32_t height, int quality) try {
    if (width == 0 || height == 0) return Error{"JPEG: empty picture"};
    if (rgba.size() != uint64_t{width} * height * 4) {
        return Error{strf("JPEG: {} bytes for {}x{}", rgba.size(), width, height)};
    }
    // `out` is declared before the state that points to it, so it outlives that state.
    Bytes rgb(size_t{width} * 3), out;
    auto s = std::make_unique<WriteState>();
    s->out = &out;
    s->cinfo.client_data = s.get();
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = on_error;
    s->err.output_message = on_output;
    // A failed creation skips the write, and either failure reports the stored message.
    if (!guarded_create(s.get()) || !guarded_write(s.get(), rgba.data(), width, height, quality, rgb.data()))
        return Error{strf("JPEG: {}", s->message[0] ? s->message : "unknown error")};
    return out;
} catch (const std::bad_alloc&) {
    return Error{"JPEG: out of memory"};
}

}  // namespace qpx::app

// libwebp's encoder with exact lossless settings, into libwebp's memory writer.
#include "image_files/webp_writer.h"

#include <webp/encode.h>

#include <new>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Several libwebp codes share a text, and a code without its own case falls to the general one at
// the end.
const char* encoding_error_text(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "bad picture dimensions";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "the file would be too big";
        case VP8_ENC_ERROR_BAD_WRITE:
            return "the output could not be written";
        default:
            return "the encoder failed";
    }
}

// The picture and the writer's buffer, released however the encode ends.
struct Encoding {
    // Zeroed from the start, so the destructor finds null pointers to free when an early return
    // comes before either init call.
    WebPPicture picture{};
    WebPMemoryWriter writer{};
    ~Encoding() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
};

}  // namespace

Result<Bytes> encode_webp_lossless(ByteSpan rgba, uint32_t width, uint32_t height) try {
    if (width == 0 || height == 0) return Error{"WebP: empty picture"};
    // The product is taken in 64 bits: 40000x40000 needs 6,400,000,000 bytes, which would wrap in
    // 32.
    if (rgba.size() != uint64_t{width} * height * 4) {
        return Error{strf("WebP: {} bytes for {}x{}", rgba.size(), width, height)};
    }
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        return Error{
            strf("WebP: {}x{} is larger than a WebP can be ({} a side)", width, height, WEBP_MAX_DIMENSION)};
    WebPConfig config;
    if (!WebPConfigInit(&config)) return Error{"WebP: the library does not match its headers"};
    config.lossless = 1;
    config.exact = 1;  // keep the colour of transparent pixels
    Encoding e;
    if (!WebPPictureInit(&e.picture)) return Error{"WebP: the library does not match its headers"};
    // Must be set before the import, which then fills the ARGB plane; the YUV form would lose
    // colour.
    e.picture.use_argb = 1;
    e.picture.width = int(width);
    e.picture.height = int(height);
    // The side limit checked above keeps the row stride within an int: at most 16383 * 4 = 65532
    // bytes.
    if (!WebPPictureImportRGBA(&e.picture, rgba.data(), int(width * 4)))
        return Error{strf("WebP: {}", encoding_error_text(e.picture.error_code))};
    WebPMemoryWriterInit(&e.writer);
    // libwebp hands over its output in chunks, and WebPMemoryWrite finds the growing buffer
    // through custom_ptr.
    e.picture.writer = WebPMemoryWrite;
    e.picture.custom_ptr = &e.writer;
    if (!WebPEncode(&config, &e.picture))
        return Error{strf("WebP: {}", encoding_error_text(e.picture.error_code))};
    // Copies the file out before e's destructor frees the writer's memory; if this allocation
    // throws, the handler below turns it into an Error.
    return Bytes(e.writer.mem, e.writer.mem + e.writer.size);
} catch (const std::bad_alloc&) {
    return Error{"WebP: out of memory"};
}

}  // namespace qpx::app

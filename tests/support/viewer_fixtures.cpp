// Image files for the viewer's tests.
#include "viewer_fixtures.h"

#include <fstream>

#include "registry.h"
#include "stripe.h"

namespace qpx::test {

// Makes the byte streams that the viewer's tests open, either by running the codec over a picture
// or by writing a header by hand with no pixel data behind it. An encoder failure comes back as an
// empty vector, not as a test failure.
Bytes qpx_stream(const TestImage& image) {
    Result<EncodeResult> r =
        encode_image(image.pixels, image.width, image.height, EncodePreset::lossless_only());
    return r ? std::move(r->data) : Bytes{};
}

Bytes striped_stream(const TestImage& image) {
    Result<EncodeResult> r = encode_stripe_full(image.pixels, image.width, image.height, 0, 0);
    return r ? std::move(r->data) : Bytes{};
}

Bytes empty_container(uint8_t flags, uint32_t width, uint32_t height) {
    return write_container_header(flags, width, height, 0);
}

Bytes solid_stream(uint16_t width, uint16_t height, size_t size) {
    // Both sides are stored high byte first, so a width of 300 becomes 1, 44.
    Bytes s = {'V',
               'R',
               'W',
               0,
               marker::Solid,
               uint8_t(width >> 8),
               uint8_t(width),
               uint8_t(height >> 8),
               uint8_t(height),
               200,
               100,
               50};
    // Padding only ever lengthens the stream: a `size` of 5 still returns the full 12 bytes.
    s.resize(std::max(size, s.size()), 0);
    return s;
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qpx::test

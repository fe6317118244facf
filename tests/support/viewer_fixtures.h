// Image files for the viewer's tests: QPX files made by the codec from generated pictures, striped
// streams, and hand-made headers that claim sizes their bytes do not hold.
#pragma once

#include <cstdint>
#include <filesystem>

#include "qpx/codec.h"
#include "test_images.h"

namespace qpx::test {

// The codec's stream of the picture (lossless preset); an empty vector when encoding fails.
Bytes qpx_stream(const TestImage& image);
// The striped layout of the picture, as the codec writes it for very large images.
Bytes striped_stream(const TestImage& image);
// A container header (version 6) that claims width × height with no payload: 20 bytes.
Bytes empty_container(uint8_t flags, uint32_t width, uint32_t height);
// A compact one-colour stream claiming width × height (16-bit sides), padded with zeros to `size` bytes.
Bytes solid_stream(uint16_t width, uint16_t height, size_t size);

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace qpx::test

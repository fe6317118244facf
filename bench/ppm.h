// Binary PPM (P6, 8-bit) reading and writing for the benchmark.
#pragma once

#include <filesystem>
#include <string>

#include "qpx/codec.h"

namespace qpx::bench {

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels;
};

Result<RgbImage> read_ppm(const std::filesystem::path& path);
Status write_ppm(const std::filesystem::path& path, const RgbImage& image);

}  // namespace qpx::bench

// qpx_png_tool: the libpng side of the benchmark comparison.
//
//   qpx_png_tool --decode-ms [--runs N] IMAGE.png...   libpng decode time of each file to RGB8, from
//                                                      memory, best of N runs (default 3):
//                                                      "<file> <width> <height> <ms>" per line
//   qpx_png_tool --ppm IMAGE.png OUT.ppm               the file as RGB8 PPM (alpha dropped), for qpx_bench
//   qpx_png_tool --tile SIDE IMAGE.png OUT.ppm         a SIDE x SIDE RGB8 PPM tiled with the image in its
//                                                      eight orientations (a square crop of it), for the
//                                                      benchmark's image-size series
//
// The exit status is 1 when a file cannot be read.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ppm.h"
#include "qpx/strf.h"

namespace {

using qpx::Bytes;

qpx::Result<Bytes> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return qpx::Error{qpx::strf("cannot open {}", path)};
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes PNG bytes to RGB8 with libpng's simplified interface.
qpx::Result<qpx::bench::RgbImage> decode_png(const Bytes& file) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return qpx::Error{img.message};
    img.format = PNG_FORMAT_RGB;
    qpx::bench::RgbImage out{img.width, img.height, Bytes(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return qpx::Error{img.message};
    }
    return out;
}

// A side x side image tiled with the largest centred square of `img`, tile k (in raster order) in
// orientation k mod 8: the three bits mirror x, mirror y and swap the axes.
qpx::bench::RgbImage tile_orientations(const qpx::bench::RgbImage& img, uint32_t side) {
    const uint32_t t = std::min(img.width, img.height);
    const uint32_t x0 = (img.width - t) / 2, y0 = (img.height - t) / 2;
    const uint32_t per_row = (side + t - 1) / t;
    qpx::bench::RgbImage out{side, side, Bytes(size_t(side) * side * 3)};
    uint8_t* p = out.pixels.data();
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x, p += 3) {
            const uint32_t k = ((y / t) * per_row + x / t) % 8;
            uint32_t u = x % t, v = y % t;
            if (k & 1) u = t - 1 - u;
            if (k & 2) v = t - 1 - v;
            if (k & 4) std::swap(u, v);
            std::copy_n(img.pixels.data() + ((size_t(y0) + v) * img.width + x0 + u) * 3, 3, p);
        }
    return out;
}

int usage() {
    std::fprintf(stderr,
                 "usage: qpx_png_tool --decode-ms [--runs N] IMAGE.png...\n"
                 "       qpx_png_tool --ppm IMAGE.png OUT.ppm\n"
                 "       qpx_png_tool --tile SIDE IMAGE.png OUT.ppm\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    if (mode == "--ppm") {
        if (argc != 4) return usage();
        auto file = read_file(argv[2]);
        auto img = file ? decode_png(*file) : qpx::Result<qpx::bench::RgbImage>(file.err());
        if (!img) {
            std::fprintf(stderr, "%s: %s\n", argv[2], img.error().c_str());
            return 1;
        }
        auto st = qpx::bench::write_ppm(argv[3], *img);
        if (!st) std::fprintf(stderr, "%s\n", st.error().c_str());
        return st ? 0 : 1;
    }
    if (mode == "--tile") {
        const long side = argc == 5 ? std::atol(argv[2]) : 0;
        if (side < 1 || side > 65535) return usage();
        auto file = read_file(argv[3]);
        auto img = file ? decode_png(*file) : qpx::Result<qpx::bench::RgbImage>(file.err());
        if (!img) {
            std::fprintf(stderr, "%s: %s\n", argv[3], img.error().c_str());
            return 1;
        }
        auto st = qpx::bench::write_ppm(argv[4], tile_orientations(*img, uint32_t(side)));
        if (!st) std::fprintf(stderr, "%s\n", st.error().c_str());
        return st ? 0 : 1;
    }
    if (mode != "--decode-ms") return usage();
    int first = 2, runs = 3;
    if (std::string(argv[2]) == "--runs" && argc > 4) {
        runs = std::max(1, std::atoi(argv[3]));
        first = 4;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        auto file = read_file(argv[i]);
        double best = 1e300;
        qpx::Result<qpx::bench::RgbImage> img = qpx::Error{"not run"};
        for (int r = 0; r < runs && file; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            img = decode_png(*file);
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        if (!file || !img) {
            std::fprintf(stderr, "%s: %s\n", argv[i], file ? img.error().c_str() : file.error().c_str());
            status = 1;
            continue;
        }
        std::printf("%s %u %u %.3f\n", argv[i], img->width, img->height, best);
    }
    return status;
}

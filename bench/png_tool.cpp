// qpx_png_tool: the libpng side of the benchmark comparison.
//
//   qpx_png_tool --decode-ms [--runs N] IMAGE.png...   libpng decode time of each file to RGB8, from
//                                                      memory, best of N runs (default 3):
//                                                      "<file> <width> <height> <ms>" per line
//   qpx_png_tool --ppm IMAGE.png OUT.ppm               the file as RGB8 PPM (alpha dropped), for qpx_bench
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

int usage() {
    std::fprintf(stderr,
                 "usage: qpx_png_tool --decode-ms [--runs N] IMAGE.png...\n"
                 "       qpx_png_tool --ppm IMAGE.png OUT.ppm\n");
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

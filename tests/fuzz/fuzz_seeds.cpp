// Writes a starting corpus for the decoder fuzzer: the streams encode_image makes for small generated
// images under every preset, plus container streams with each legacy row filter.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qpx/codec.h"
#include "stream_builders.h"
#include "test_images.h"

using namespace qpx;

namespace {

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& stream) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::vector<test::TestImage> images = {
        test::make_solid(3, 2, 1, 2, 3),          test::make_repeating_rows(5, 8, 3),
        test::make_ramp(16, 3, true, 0, 200),     test::make_ramp(3, 16, false, 9, 99),
        test::make_noise(9, 7, 1),                test::make_few_colors(24, 20, 4, 2),
        test::make_few_colors(40, 40, 20, 3),     test::make_photo_like(33, 17, 4),
        test::make_screen_like(40, 30, 5),        test::make_photo_like(1, 40, 6),
    };
    const EncodePreset presets[] = {EncodePreset::lossless_only(), EncodePreset::turbo(), EncodePreset::fast(),
                                    EncodePreset::balanced(), EncodePreset::max(), EncodePreset::lossy_dct(50)};
    int n = 0;
    for (const auto& img : images)
        for (const auto& p : presets) {
            auto r = encode_image(img.pixels, img.width, img.height, p);
            if (r) write(dir, img.name + "_" + std::to_string(int(p.tag)) + ".qpx", r->data);
            ++n;
        }
    const test::TestImage img = test::make_photo_like(6, 5, 7);
    for (int fl = 0x80; fl <= 0x87; ++fl)
        write(dir, "container_" + std::to_string(fl) + ".qpx", test::container_with(uint8_t(fl), 6, 5, test::zlib_of(img.pixels)));
    std::printf("fuzz_seeds: %d streams in %s\n", n + 8, dir.c_str());
    return 0;
}

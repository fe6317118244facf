// Writes a starting corpus for the decoder fuzzer: the streams encode_image makes for small generated
// images under every preset, plus container streams with each legacy row filter.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "color_cache.h"
#include "colorspace.h"
#include "paeth_predict.h"
#include "pred_grad.h"
#include "predictive_images.h"
#include "predictor14.h"
#include "qpx/codec.h"
#include "smooth_grad.h"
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
    n += 8;
    // Every predictive reader, from its own coder on images it suits (some lose in encode_image).
    const std::vector<test::TestImage> predictive = {
        test::make_smooth_rows(12, 5, 1),        test::transposed(test::make_smooth_rows(12, 5, 2)),
        test::make_vertical_texture(10, 8, 3, 2), test::make_walk_rows(12, 6, 4, 3, false),
        test::make_anchor_ramps(12, 6, 5),       test::make_walk_rows(12, 6, 6, 8, true),
        test::make_banded_colors(12, 8, 7, 20, 2),
    };
    auto put = [&](const std::string& name, const Bytes& stream) {
        write(dir, name + ".qpx", stream);
        ++n;
    };
    for (size_t i = 0; i < predictive.size(); ++i) {
        const auto& img = predictive[i];
        const std::string tag = "pred" + std::to_string(i) + "_";
        const ByteSpan px(img.pixels);
        if (auto r = encode_smooth_grad(px, img.width, img.height)) put(tag + "smooth_grad", r->data);
        if (auto r = encode_paeth(px, img.width, img.height)) put(tag + "paeth", r->data);
        if (auto r = encode_predict14(px, img.width, img.height)) {
            put(tag + "predict14", r->data);
            Bytes ycocg = r->data;  // no coder writes 0x96; its reader takes the same layout
            ycocg[4] = 0x96;
            put(tag + "ycocg", ycocg);
        }
        if (auto r = encode_pred_grad_v7(px, img.width, img.height)) put(tag + "pred_grad_v7", r->data);
        if (auto r = encode_predict14_subgreen(px, img.width, img.height)) put(tag + "subgreen", r->data);
        if (auto r = encode_color_cache_p14(px, img.width, img.height)) put(tag + "color_cache", r->data);
        for (const auto& p : presets)
            if (auto r = encode_image(px, img.width, img.height, p)) put(tag + "preset" + std::to_string(int(p.tag)), r->data);
    }
    std::printf("fuzz_seeds: %d streams in %s\n", n, dir.c_str());
    return 0;
}

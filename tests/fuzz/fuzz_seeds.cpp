// Writes a starting corpus for the decoder fuzzer: the streams encode_image makes for small generated
// images under every preset, container streams with each legacy row filter, striped, palette and
// sub-palette streams; the predictive readers' streams also through the entry that reads their
// residuals in pieces.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "color_cache.h"
#include "colorspace.h"
#include "dct.h"
#include "entropy.h"
#include "lz77_rans.h"
#include "paeth_predict.h"
#include "palette.h"
#include "pred_grad.h"
#include "predictive_images.h"
#include "predictor14.h"
#include "qpx/codec.h"
#include "smooth_grad.h"
#include "stream_builders.h"
#include "stripe.h"
#include "subpal.h"
#include "test_images.h"

using namespace qpx;

namespace {

// A seed: the stream, then the byte that chooses the decoder's entry (decode_fuzz.cpp): 0 decode_image,
// 1 the internal entry reading intermediate payloads in pieces.
void write(const std::filesystem::path& dir, const std::string& name, const Bytes& stream, uint8_t entry = 0) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    out.put(char(entry));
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
        test::make_rough_ramp(16, 3, 4),          test::make_tiled_colors(40, 24, 4, 5),
        test::make_tiled_colors(20, 20, 16, 6),
        test::make_soft_grey(40, 24, 2),          test::make_flat_blocks(40, 24, 8),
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
    // Striped streams of two stripes and of one narrow stripe, a palette of 100 colours (read although
    // never written), and a sub-palette stream with one-pixel-wide edge tiles.
    auto striped = [&](const test::TestImage& t, const std::string& name) {
        write(dir, name, encode_stripe_full(t.pixels, t.width, t.height, 0, 0).value().data);
        ++n;
    };
    striped(test::make_photo_like(3, 300, 8), "striped_3x300.qpx");
    striped(test::make_noise(2, 5, 9), "striped_2x5.qpx");
    Bytes table;
    for (int k = 0; k < 100; ++k) table.insert(table.end(), {uint8_t(k), uint8_t(2 * k), uint8_t(255 - k)});
    Bytes indices;
    for (int i = 0; i < 6 * 5; ++i) indices.push_back(uint8_t(i * 7 % 100));
    write(dir, "palette_100.qpx",
          test::cat(test::container_stream(0x20, 6, 5, 100, table), test::zlib_of(pack_indices(indices, 7))));
    const test::TestImage mixed = test::make_tiled_colors(33, 20, 3, 10);
    if (auto r = encode_subpal(mixed.pixels, mixed.width, mixed.height)) write(dir, "subpal_33x20.qpx", r->data);
    n += 2;
    // Coders the presets seldom pick here, and readers of stream kinds no coder writes.
    using test::bytes_of;
    const Bytes raw = test::raw_stream(6, 5, img.pixels);
    const Bytes hybrid = test::hybrid_stream(6, 5, raw, bytes_of({1}), test::zlib_of(Bytes(192, 131)));
    const test::TestImage soft = test::make_soft_grey(20, 17, 2);
    const uint8_t q60[] = {60};
    const std::pair<const char*, Bytes> readers[] = {
        {"lz77_rans", encode_lz77_rans(images[7].pixels, images[7].width, images[7].height)->data},
        {"dct_halved", encode_dct(soft.pixels, soft.width, soft.height, q60, 1.0)->data},
        {"smart_dct", test::smart_dct_stream(10, 9, 2, 2, test::cat(test::cat(test::smart_dct_record(0x42, 90, -20, 7, {140, 120, 128, 130, 131, 90}),
                                                                               bytes_of({0xBF})),
                                                                     test::smart_dct_record(0xC2, 5, 6, 7, {1, 2, 3, 4, 5, 6})))},
        {"context_rans_raw", test::compact_stream(0x9B, 6, 5, test::zlib_of(img.pixels))},
        {"context_rans_rans", test::compact_stream(0x9B, 6, 5, test::zlib_of(rans_encode(img.pixels)))},
        {"hybrid_2", test::hybrid_stream(6, 5, hybrid, bytes_of({1}), test::zlib_of(Bytes(192, 120)))},
        {"png_filter", test::png_filter_stream(6, 5, bytes_of({0, 1, 2, 3, 4}), img.pixels)},
        {"dc_only_d0", test::compact_stream(0xD0, 12, 9, test::cat(bytes_of({48}), Bytes(4 * 6, 131)))},
        {"dc_only_d1", test::compact_stream(0xD1, 12, 9, test::cat(bytes_of({99, 0, 3, 0, 1, 48}), Bytes(3 * 6, 125)))},
    };
    for (const auto& [name, stream] : readers) write(dir, std::string(name) + ".qpx", stream);
    // Over the fuzzer's decode limit of 4 MiB: a solid picture of 6 MiB, and striped stripes of 6 MiB each.
    write(dir, "solid_over_the_limit.qpx", test::compact_stream(0x8F, 2048, 1024, bytes_of({1, 2, 3})));
    write(dir, "striped_stripes_over_the_limit.qpx",
          encode_stripe_full(Bytes(size_t(8192) * 3 * 256, 7), 8192, 256, 0, 0).value().data);
    n += 2;
    n += int(std::size(readers));
    // Every predictive reader, from its own coder on images it suits (some lose in encode_image).
    const std::vector<test::TestImage> predictive = {
        test::make_smooth_rows(12, 5, 1),        test::transposed(test::make_smooth_rows(12, 5, 2)),
        test::make_vertical_texture(10, 8, 3, 2), test::make_walk_rows(12, 6, 4, 3, false),
        test::make_anchor_ramps(12, 6, 5),       test::make_walk_rows(12, 6, 6, 8, true),
        test::make_banded_colors(12, 8, 7, 20, 2),
    };
    auto put = [&](const std::string& name, const Bytes& stream) {  // through both entries
        write(dir, name + ".qpx", stream);
        write(dir, name + "_pieces.qpx", stream, 1);
        n += 2;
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

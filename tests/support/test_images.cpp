// Test image generators and the corpus loader.
#include "test_images.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qpx::test {
namespace {

// Builds test images as packed RGB rows and loads PNG files from a corpus directory. The
// generators start from a zeroed or single-colour buffer and overwrite it in place; the random
// ones seed their own Rng from an argument, so the order and number of draws are part of the
// image, and changing either changes the pixels. For the corpus, the directory is located, its
// files are listed and sorted, and each is decoded and, if asked, thinned; a failure along the way
// yields an empty result instead of an exception.
TestImage blank(std::string name, uint32_t w, uint32_t h) {
    TestImage t{std::move(name), w, h, {}};
    t.pixels.assign(size_t(w) * h * 3, 0);
    return t;
}

std::string dims(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

TestImage make_solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    TestImage t = blank("solid_" + dims(w, h), w, h);
    for (size_t i = 0; i < t.pixels.size(); i += 3) {
        t.pixels[i] = r;
        t.pixels[i + 1] = g;
        t.pixels[i + 2] = b;
    }
    return t;
}

TestImage make_repeating_rows(uint32_t w, uint32_t h, uint32_t period) {
    TestImage t = blank("rows_p" + std::to_string(period) + "_" + dims(w, h), w, h);
    // The period doubles as the seed. It must be at least 1, as rows are chosen by y % period:
    // with 17, row 39 repeats row 5.
    Rng rng(period);
    std::vector<uint8_t> colors(size_t(period) * 3);
    for (auto& c : colors) c = rng.byte();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) t.pixels[(size_t(y) * w + x) * 3 + c] = colors[(y % period) * 3 + c];
    return t;
}

TestImage make_ramp(uint32_t w, uint32_t h, bool horizontal, uint8_t from, uint8_t to) {
    TestImage t = blank(std::string(horizontal ? "hramp_" : "vramp_") + dims(w, h), w, h);
    const uint32_t n = horizontal ? w : h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t i = horizontal ? x : y;
            // A single-pixel ramp takes `from`, avoiding a division by zero. The subtraction is
            // done in double so that a ramp may also fall.
            const double v = n > 1 ? from + (double(to) - from) * i / (n - 1) : from;
            uint8_t* p = &t.pixels[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(v);
            // Each channel truncates on its own: in a 300-row ramp from 10 to 250, row 1 has v =
            // 10.80 and stores 10, 244 and 5.
            p[1] = uint8_t(255 - v);
            p[2] = uint8_t(v / 2);
        }
    return t;
}

TestImage make_noise(uint32_t w, uint32_t h, uint64_t seed) {
    TestImage t = blank("noise_" + dims(w, h), w, h);
    Rng rng(seed);
    for (auto& b : t.pixels) b = rng.byte();
    return t;
}

TestImage make_few_colors(uint32_t w, uint32_t h, uint32_t colors, uint64_t seed) {
    TestImage t = blank("colors" + std::to_string(colors) + "_" + dims(w, h), w, h);
    Rng rng(seed);
    // Reds are later overwritten with k * 7 modulo 256, which repeats only after 256 entries, so
    // up to 256 colours stay distinct.
    std::vector<uint8_t> palette(size_t(colors) * 3);
    for (auto& c : palette) c = rng.byte();
    // Make the colours distinct whatever the generator gave.
    for (uint32_t k = 0; k < colors; ++k) palette[k * 3] = uint8_t(k * 7);
    // The colour carries over from pixel to pixel and across row ends, giving runs that a redraw,
    // one chance in eight, may end.
    uint32_t current = 0;
    for (size_t px = 0; px < size_t(w) * h; ++px) {
        if (px < colors) {
            current = uint32_t(px);  // every colour appears at least once
        } else if (rng.below(8) == 0) {
            current = rng.below(colors);
        }
        std::copy_n(&palette[current * 3], 3, &t.pixels[px * 3]);
    }
    return t;
}

TestImage make_photo_like(uint32_t w, uint32_t h, uint64_t seed, int noise_amplitude) {
    TestImage t = blank("photo_" + dims(w, h), w, h);
    Rng rng(seed);
    // fx falls in 0.01 to 0.0199 and fy in 0.013 to 0.0229, so brightness changes slowly between
    // neighbours.
    const double fx = 0.01 + rng.below(100) * 1e-4, fy = 0.013 + rng.below(100) * 1e-4;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &t.pixels[(size_t(y) * w + x) * 3];
            for (int c = 0; c < 3; ++c) {
                double v = 128 + 60 * std::sin(x * fx * (c + 1) + y * fy) + 40 * std::cos(y * fy * (2 - c * 0.5) - x * fx);
                // The waves stay within 28 to 228, and an amplitude of 8 adds -8 to 8. The cast to
                // int comes before the subtraction so that negative noise is possible. Zero
                // amplitude draws nothing.
                if (noise_amplitude > 0) v += int(rng.below(2 * noise_amplitude + 1)) - noise_amplitude;
                // Clamping must come before the cast: converting a double outside the target's
                // range is undefined.
                p[c] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    return t;
}

TestImage make_screen_like(uint32_t w, uint32_t h, uint64_t seed) {
    TestImage t = make_solid(w, h, 240, 240, 240);
    t.name = "screen_" + dims(w, h);
    Rng rng(seed);
    // Panels of flat colour, then short dark strokes like text.
    for (int panel = 0; panel < 6; ++panel) {
        const uint32_t x0 = rng.below(w), y0 = rng.below(h);
        // The added 1 keeps a panel from being empty, and min cuts it at the image edge: at w =
        // 300 it is 1 to 151 pixels wide before the cut.
        const uint32_t x1 = std::min(w, x0 + 1 + rng.below(w / 2 + 1)), y1 = std::min(h, y0 + 1 + rng.below(h / 2 + 1));
        const uint8_t c[3] = {rng.byte(), rng.byte(), rng.byte()};
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) std::copy_n(c, 3, &t.pixels[(size_t(y) * w + x) * 3]);
    }
    // Strokes are 8 rows tall, so the bound keeps y + 7 inside the image. Written as a sum, it
    // cannot wrap below zero when h is under 8.
    for (uint32_t y = 4; y + 8 < h; y += 14)
        for (uint32_t x = 4; x + 2 < w; x += 1 + rng.below(4))
            if (rng.below(3) == 0)
                for (uint32_t dy = 0; dy < 8; ++dy) {
                    uint8_t* p = &t.pixels[(size_t(y + dy) * w + x) * 3];
                    p[0] = p[1] = p[2] = 20;
                }
    return t;
}

TestImage make_rough_ramp(uint32_t w, uint32_t h, uint8_t max_error) {
    TestImage t = blank("rough_ramp" + std::to_string(max_error) + "_" + dims(w, h), w, h);
    const int from[3] = {20, 200, 90}, to[3] = {220, 40, 150};
    for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
            // Needs w of at least 2 for this division. At w = 150, red at x = 75 is 120.67,
            // rounded to 121; a max_error of 10 then stores 131.
            const double line = std::round((double(to[c]) - from[c]) * x / (w - 1) + from[c]);
            // Deviations cycle through -max_error .. max_error; the end pixels stay on the line and the
            // middle one is max_error off.
            int dev = int((x * 7 + c * 3) % (2u * max_error + 1)) - max_error;
            if (x == 0 || x == w - 1) dev = 0;
            // Comes after the end-pixel rule and overrides it: at w = 2 the middle is also the
            // last pixel, so the ends stay exact only from w = 3.
            if (x == w / 2 && c == 0) dev = max_error;
            t.pixels[size_t(x) * 3 + c] = uint8_t(line + dev);
        }
    for (uint32_t y = 1; y < h; ++y) std::copy_n(t.pixels.begin(), size_t(w) * 3, t.pixels.begin() + size_t(y) * w * 3);
    return t;
}

TestImage make_tiled_colors(uint32_t w, uint32_t h, uint32_t per_tile, uint64_t seed) {
    TestImage t = blank("tiles" + std::to_string(per_tile) + "_" + dims(w, h), w, h);
    Rng rng(seed);
    std::vector<uint8_t> palette(size_t(per_tile) * 3);
    for (uint32_t ty = 0; ty < h; ty += 16)
        for (uint32_t tx = 0; tx < w; tx += 16) {
            // Every 16 x 16 tile gets a fresh palette, so colours are few within a tile but many
            // over the image. Tiles at the right and bottom edges are cut short: 257 x 129 has 17
            // x 9 tiles, the last column one pixel wide.
            for (auto& c : palette) c = rng.byte();
            uint32_t current = 0;
            for (uint32_t y = ty; y < std::min(h, ty + 16); ++y)
                for (uint32_t x = tx; x < std::min(w, tx + 16); ++x) {
                    if (rng.below(4) == 0) current = rng.below(per_tile);
                    std::copy_n(&palette[current * 3], 3, &t.pixels[(size_t(y) * w + x) * 3]);
                }
        }
    return t;
}

// No randomness: three sine waves, one radian apart per channel, around 128. An amplitude of 2
// stays within 126 to 130; above 127 the values would leave the byte range.
TestImage make_soft_grey(uint32_t w, uint32_t h, int amplitude) {
    TestImage t = blank("soft_grey_" + dims(w, h), w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                t.pixels[(size_t(y) * w + x) * 3 + c] = uint8_t(128 + amplitude * std::sin(x * 0.02 + y * 0.013 + c));
    return t;
}

TestImage make_flat_blocks(uint32_t w, uint32_t h, uint64_t seed) {
    TestImage t = blank("flat_blocks_" + dims(w, h), w, h);
    Rng rng(seed);
    // Rounded up so that partial blocks at the edges have a colour too: 163 x 97 gives 21 x 13
    // blocks, the last column 3 pixels wide.
    const uint32_t bw = (w + 7) / 8, bh = (h + 7) / 8;
    std::vector<uint8_t> colors(size_t(bw) * bh * 3);
    for (auto& c : colors) c = rng.byte();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            std::copy_n(&colors[(size_t(y / 8) * bw + x / 8) * 3], 3, &t.pixels[(size_t(y) * w + x) * 3]);
    return t;
}

std::filesystem::path corpus_dir() {
    // A variable set to an empty string counts as unset. An empty path, returned when HOME is
    // missing too, means there is no corpus.
    if (const char* env = std::getenv("QPX_CORPUS_DIR"); env && *env) return env;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::filesystem::path(home) / ".cache" / "qpx-corpus";
}

TestImage load_png_rgb(const std::filesystem::path& path) {
    TestImage t;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return t;
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which computes the buffer size from it.
    img.format = PNG_FORMAT_RGB;
    Bytes buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&img);
        return t;
    }
    // Filled in only once decoding has succeeded, so a failed load has no pixels, which is how
    // load_corpus recognises it.
    t.name = path.stem().string();
    t.width = img.width;
    t.height = img.height;
    t.pixels = std::move(buf);
    return t;
}

std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    const auto dir = corpus_dir();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".png") files.push_back(e.path());
    // Directory iteration has no defined order; sorting makes it repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<TestImage> load_corpus(uint32_t max_side) {
    std::vector<TestImage> out;
    for (const auto& f : corpus_files()) {
        TestImage t = load_png_rgb(f);
        if (t.pixels.empty()) continue;
        const uint32_t side = std::max(t.width, t.height);
        if (max_side && side > max_side) {
            // Rounding up guarantees the limit: side 1000 with max_side 256 gives k = 4 and a side
            // of 250. Keeping every k-th pixel, not an average, adds no new colours. A max_side of
            // 0 means no limit.
            const uint32_t k = (side + max_side - 1) / max_side;
            TestImage s{t.name, (t.width + k - 1) / k, (t.height + k - 1) / k, {}};
            s.pixels.resize(size_t(s.width) * s.height * 3);
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x)
                    std::copy_n(&t.pixels[(size_t(y * k) * t.width + x * k) * 3], 3,
                                &s.pixels[(size_t(y) * s.width + x) * 3]);
            t = std::move(s);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace qpx::test

// Generated and real test images for the codec tests and the benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qpx/codec.h"

namespace qpx::test {

struct TestImage {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels;  // RGB8
};

// Deterministic pseudo-random bytes (a 64-bit LCG), so every run sees the same images.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    uint32_t next() {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s_ >> 33);
    }
    uint8_t byte() { return uint8_t(next() >> 7); }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint64_t s_;
};

TestImage make_solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b);
// Rows of one colour each, colours repeating with `period` rows.
TestImage make_repeating_rows(uint32_t w, uint32_t h, uint32_t period);
// A ramp from (r0,g0,b0) to (r1,g1,b1) along the rows (horizontal) or down the columns.
TestImage make_ramp(uint32_t w, uint32_t h, bool horizontal, uint8_t from, uint8_t to);
TestImage make_noise(uint32_t w, uint32_t h, uint64_t seed);
// `colors` distinct colours scattered in runs.
TestImage make_few_colors(uint32_t w, uint32_t h, uint32_t colors, uint64_t seed);
// Smooth, photo-like content: overlapping waves plus a little noise.
TestImage make_photo_like(uint32_t w, uint32_t h, uint64_t seed, int noise_amplitude = 3);
// Mostly flat areas with text-like edges, like a screenshot.
TestImage make_screen_like(uint32_t w, uint32_t h, uint64_t seed);
// A horizontal ramp, all rows alike, whose pixels depart from the straight line between the row's end
// pixels by up to `max_error` in a channel (exactly that much at least once; w >= 3).
TestImage make_rough_ramp(uint32_t w, uint32_t h, uint8_t max_error);
// Every 16 x 16 tile drawn from its own `per_tile` random colours, in runs: few colours per tile, many
// in the image.
TestImage make_tiled_colors(uint32_t w, uint32_t h, uint32_t per_tile, uint64_t seed);
// Low-contrast waves around mid-grey (each channel within `amplitude` of 128): smooth enough that the
// lossy transform coder keeps its quality floor.
TestImage make_soft_grey(uint32_t w, uint32_t h, int amplitude);
// Flat 8 x 8 blocks of pseudo-random colours (many distinct colours, smoothness about 0.6).
TestImage make_flat_blocks(uint32_t w, uint32_t h, uint64_t seed);

// The folder of real corpus images: $QPX_CORPUS_DIR, else ~/.cache/qpx-corpus; empty when absent.
std::filesystem::path corpus_dir();
// The PNG files of the corpus folder, sorted by name; none when it is absent.
std::vector<std::filesystem::path> corpus_files();
// Every PNG of the corpus folder as RGB8, largest side capped at `max_side` by decimation (0: none).
std::vector<TestImage> load_corpus(uint32_t max_side = 0);
// Reads one PNG file as RGB8; an empty image on failure.
TestImage load_png_rgb(const std::filesystem::path& path);

}  // namespace qpx::test

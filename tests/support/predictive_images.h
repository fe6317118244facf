// Generated images on which each predictive coder wins: the invariant test codes them under every
// preset, and the winner test checks which stream the lossless-only preset keeps.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "test_images.h"

namespace qpx::test {

// Every row a straight ramp between two random end pixels (rows unlike each other).
inline TestImage make_smooth_rows(uint32_t w, uint32_t h, uint64_t seed) {
    TestImage t{"smooth_rows", w, h, Bytes(size_t(w) * h * 3)};
    Rng rng(seed);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t s[3], e[3];
        for (int c = 0; c < 3; ++c) {
            s[c] = rng.byte();
            e[c] = rng.byte();
        }
        for (uint32_t x = 0; x < w; ++x) {
            const double f = double(x) / double(w - 1);
            for (int c = 0; c < 3; ++c)
                t.pixels[(size_t(y) * w + x) * 3 + c] = uint8_t(f * e[c] + (1.0 - f) * s[c] + 0.5);
        }
    }
    return t;
}

inline TestImage transposed(const TestImage& in) {
    TestImage t{in.name + "_transposed", in.height, in.width, Bytes(in.pixels.size())};
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            std::copy_n(&in.pixels[(size_t(y) * in.width + x) * 3], 3, &t.pixels[(size_t(x) * t.width + y) * 3]);
    return t;
}

// The first row noise, each later row the row above plus noise of +-`noise`: only a predictor that
// looks up pays.
inline TestImage make_vertical_texture(uint32_t w, uint32_t h, uint64_t seed, int noise) {
    TestImage t{"vertical_texture", w, h, Bytes(size_t(w) * h * 3)};
    Rng rng(seed);
    const size_t stride = size_t(w) * 3;
    for (size_t i = 0; i < stride; ++i) t.pixels[i] = rng.byte();
    for (size_t i = stride; i < t.pixels.size(); ++i) {
        const int v = t.pixels[i - stride] + int(rng.below(2 * noise + 1)) - noise;
        t.pixels[i] = uint8_t(std::clamp(v, 0, 255));
    }
    return t;
}

// Each row a random walk of steps up to +-`step` from a random start, rows unrelated. With
// `grey_walk` the three channels take the same steps from a fixed tint (G + 20, G, G - 30), so
// R - G and B - G hardly change; otherwise every channel walks on its own.
inline TestImage make_walk_rows(uint32_t w, uint32_t h, uint64_t seed, int step, bool grey_walk) {
    TestImage t{grey_walk ? "grey_walk_rows" : "walk_rows", w, h, Bytes(size_t(w) * h * 3)};
    Rng rng(seed);
    for (uint32_t y = 0; y < h; ++y) {
        int v[3] = {int(rng.below(256)), int(rng.below(256)), int(rng.below(256))};
        if (grey_walk) {
            v[0] = std::clamp(v[1] + 20, 0, 255);
            v[2] = std::clamp(v[1] - 30, 0, 255);
        }
        for (uint32_t x = 0; x < w; ++x) {
            const int shared = int(rng.below(2 * step + 1)) - step;
            for (int c = 0; c < 3; ++c) {
                const int d = grey_walk ? shared : int(rng.below(2 * step + 1)) - step;
                v[c] = std::clamp(v[c] + d, 0, 255);
                t.pixels[(size_t(y) * w + x) * 3 + c] = uint8_t(v[c]);
            }
        }
    }
    return t;
}

// Each row starts at a random colour and climbs, per channel, by the anchor (its row's first pixel
// above) minus half of it, saturating at 255: exactly one of the extended row modes.
inline TestImage make_anchor_ramps(uint32_t w, uint32_t h, uint64_t seed) {
    TestImage t{"anchor_ramps", w, h, Bytes(size_t(w) * h * 3)};
    Rng rng(seed);
    uint8_t anchor[3] = {0, 0, 0};
    for (uint32_t y = 0; y < h; ++y) {
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = 40 + int(rng.below(60));
        const uint8_t first[3] = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                if (x > 0) v[c] = std::min(255, v[c] + anchor[c] - (anchor[c] >> 1));
                t.pixels[(size_t(y) * w + x) * 3 + c] = uint8_t(v[c]);
            }
        std::copy_n(first, 3, anchor);
    }
    return t;
}

// Horizontal bands, each scattering `per_band` colours (no two sharing a colour-cache slot) at random:
// recurring colours, more than a palette holds over the image and more than 16 in a 16 x 16 tile.
inline TestImage make_banded_colors(uint32_t w, uint32_t h, uint64_t seed, uint32_t per_band, uint32_t bands) {
    TestImage t{"banded_colors", w, h, Bytes(size_t(w) * h * 3)};
    Rng rng(seed);
    std::vector<std::vector<std::array<uint8_t, 3>>> sets(bands);
    for (auto& set : sets) {
        bool used[32] = {};
        while (set.size() < per_band) {
            const std::array<uint8_t, 3> c = {rng.byte(), rng.byte(), rng.byte()};
            const int slot = (5 * c[0] + 9 * c[1] + 9 * c[2]) & 31;
            if (used[slot]) continue;
            used[slot] = true;
            set.push_back(c);
        }
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto& set = sets[size_t(y) * bands / h];
            std::copy_n(set[rng.below(per_band)].data(), 3, &t.pixels[(size_t(y) * w + x) * 3]);
        }
    return t;
}

// Pure red ramps beside pure green ramps with a little noise: R - G and B - G far outside -128..127.
inline TestImage make_saturated_halves(uint32_t w, uint32_t h, uint64_t seed) {
    TestImage t{"saturated_halves", w, h, Bytes(size_t(w) * h * 3)};
    Rng rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int v = std::clamp(int(255 - 2 * y) - int(rng.below(4)), 0, 255);
            uint8_t* p = &t.pixels[(size_t(y) * w + x) * 3];
            p[x < w / 2 ? 0 : 1] = uint8_t(v);
        }
    return t;
}

}  // namespace qpx::test

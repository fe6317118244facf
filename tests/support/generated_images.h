// The generated images of the codec's invariant tests: odd sizes, 1 x N, the size-class and stage
// thresholds, and images on which each predictive coder wins. Made on demand (some are megabytes).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "predictive_images.h"
#include "test_images.h"

namespace qpx::test {

// Maps a key to a function that builds one image, so a test can walk the whole set or ask for a
// single case and hold just the pixels it is using. The table is built on the first call and
// shared by later ones; it stores no pixels, and calling an entry twice builds the image twice.
// Sizes sit in pairs around limits: 418 x 418 x 3 is 524172 bytes, under 512 KiB (524288), while
// 419 x 418 x 3 is 525426, over it.
inline const std::map<std::string, std::function<TestImage()>>& generated_images() {
    // Iteration follows the sorted keys, not the order written here, and a repeated key would be
    // dropped silently, so each new entry needs its own. The key is not the image's own name:
    // below_512k yields an image named photo_418x418.
    static const std::map<std::string, std::function<TestImage()>> images = {
        {"solid_1x1", [] { return make_solid(1, 1, 10, 20, 30); }},
        {"solid_7x5", [] { return make_solid(7, 5, 200, 0, 9); }},
        {"rows_p2", [] { return make_repeating_rows(33, 8, 2); }},
        {"rows_p17", [] { return make_repeating_rows(20, 40, 17); }},
        {"hramp", [] { return make_ramp(100, 7, true, 0, 99); }},
        {"vramp", [] { return make_ramp(9, 300, false, 10, 250); }},
        {"noise_37x23", [] { return make_noise(37, 23, 1); }},
        {"colors_5", [] { return make_few_colors(64, 40, 5, 2); }},
        {"colors_32", [] { return make_few_colors(48, 48, 32, 3); }},
        {"colors_33", [] { return make_few_colors(48, 48, 33, 3); }},
        {"photo_257x129", [] { return make_photo_like(257, 129, 4); }},
        {"screen_300x200", [] { return make_screen_like(300, 200, 5); }},
        {"line_1x1000", [] { return make_photo_like(1, 1000, 6); }},
        {"line_1000x1", [] { return make_photo_like(1000, 1, 6); }},
        {"line_1x65535", [] { return make_noise(1, 65535, 7); }},
        {"line_65535x1", [] { return make_photo_like(65535, 1, 7); }},
        {"below_512k", [] { return make_photo_like(418, 418, 8); }},
        {"above_512k", [] { return make_photo_like(419, 418, 8); }},
        {"at_3m", [] { return make_photo_like(1024, 1024, 9, 8); }},
        {"above_3m", [] { return make_screen_like(1024, 1025, 9); }},
        {"below_5m", [] { return make_photo_like(1024, 1706, 10); }},
        {"above_5m", [] { return make_photo_like(1024, 1707, 10); }},
        {"rows_p16", [] { return make_repeating_rows(5, 32, 16); }},
        {"ramp_off_10", [] { return make_rough_ramp(150, 20, 10); }},
        {"ramp_off_11", [] { return make_rough_ramp(150, 20, 11); }},
        {"tiles_4", [] { return make_tiled_colors(100, 70, 4, 11); }},
        {"tiles_16", [] { return make_tiled_colors(257, 129, 16, 12); }},
        {"wide_70000x2", [] { return make_photo_like(70000, 2, 13); }},
        {"soft_grey_301x203", [] { return make_soft_grey(301, 203, 2); }},
        {"flat_blocks_163x97", [] { return make_flat_blocks(163, 97, 11); }},
        // Images on which each predictive coder wins (predictive_winners_test checks the winner).
        {"smooth_rows", [] { return make_smooth_rows(64, 48, 1); }},
        {"smooth_cols", [] { return transposed(make_smooth_rows(64, 48, 1)); }},
        {"vertical_texture", [] { return make_vertical_texture(96, 64, 1, 2); }},
        {"walk_rows", [] { return make_walk_rows(96, 64, 4, 3, false); }},
        {"anchor_ramps", [] { return make_anchor_ramps(64, 48, 6); }},
        {"grey_walk_rows", [] { return make_walk_rows(96, 64, 5, 40, true); }},
        {"banded_colors", [] { return make_banded_colors(64, 64, 2, 20, 2); }},
        {"saturated_halves", [] { return make_saturated_halves(80, 60, 11); }},
    };
    // The reference stays valid until the program's statics are destroyed, so callers may keep it
    // or pointers to its keys, for instance as test parameters.
    return images;
}

}  // namespace qpx::test

// Nearest-pixel sampling of one side of a picture onto a smaller one, for decoders that write a reduced
// preview straight from the file (GIF frames, RLE runs) instead of decoding the whole picture first.
#pragma once

#include <cstdint>
#include <optional>

namespace qpx::app {

// `target` positions over `source` positions (1 <= target <= source): target position i shows the
// source position at the centre of its share, ⌊(2i + 1) × source / (2 × target)⌋. Each source position
// is shown by at most one target position.
struct SampledSide {
    uint64_t source = 1;
    uint64_t target = 1;

    uint64_t source_of(uint64_t i) const {
        return uint64_t((unsigned __int128)(2 * i + 1) * source / (2 * target));
    }

    // The first target position that shows source position x or a later one; `target` when none does.
    uint64_t first_at_or_after(uint64_t x) const {
        // source_of(i) >= x exactly when (2i + 1) × source >= 2 × target × x.
        const unsigned __int128 need = (unsigned __int128)2 * target * x;
        if (need <= source) return 0;
        const unsigned __int128 i = (need - source + 2 * source - 1) / (2 * source);
        return i >= target ? target : uint64_t(i);
    }

    // The target position that shows source position x, if one does.
    std::optional<uint64_t> target_of(uint64_t x) const {
        const uint64_t i = first_at_or_after(x);
        if (i < target && source_of(i) == x) return i;
        return std::nullopt;
    }
};

}  // namespace qpx::app

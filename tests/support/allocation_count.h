// The bytes a test binary's allocations hold, counted at the allocator: every malloc, calloc, realloc,
// aligned allocation and operator new of the process, the C libraries' own (libpng, libjpeg, giflib,
// libwebp, zlib) included. A binary that links this counts every allocation of every test in it, so the
// peak of one call is known without a clock or a memory limit. Without AddressSanitizer the allocator's
// functions are replaced (glibc's own are called underneath); under it, its allocation hooks count.
#pragma once

#include <cstdint>

namespace qpx::test {

// The bytes held now by counted allocations (each as the allocator sized it).
int64_t held_bytes();

// Sets the peak to the bytes held now.
void reset_peak();

// The most held since the last reset_peak.
int64_t peak_bytes();

// The peak of the bytes held while `run` runs, above what was held when it began.
template <class Run>
int64_t peak_during(Run&& run) {
    const int64_t before = held_bytes();
    reset_peak();
    run();
    return peak_bytes() - before;
}

}  // namespace qpx::test

// rans_room: how far below the rANS reader's ceiling the encoder's blocks stay at the largest counts.
//
//   qpx_rans_room [COUNT]
//
// Runs the encoder's own steps (rans_table, rans_encode_step) over COUNT symbols (default 2^32 - 1, the
// most a block can claim) for the tables closest to the ceiling, without holding the input, and prints
// for each the bytes written, the ceiling of those bytes, the room left and the least room seen at
// checkpoints along the way (every 2^26 symbols, and every byte of the first 2^20). The last column is
// the bound of 8 bits a byte plus a 32-bit state at log2(4096 / f) bits a symbol, which the largest
// frequencies exceed. Exits 1 if any run leaves less than 3 symbols of room at a checkpoint (the reader's
// step bounds leave 3 or more at every count; over the ceiling is less).
#include "rans_room.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "entropy.h"

namespace {

using namespace qpx;

// One table: the symbol counts of n symbols, and input[i] of them.
template <class SymbolAt>
bool run(const char* name, const std::array<uint64_t, 256>& counts, SymbolAt symbol_at, uint64_t n) {
    const auto t0 = std::chrono::steady_clock::now();
    const test::RansRoom room =
        test::rans_room(counts, n, symbol_at, [](uint64_t done, uint64_t bytes, bool at_byte) {
            return at_byte ? bytes < (1u << 20) : (done & ((uint64_t(1) << 26) - 1)) == 0;
        });
    const uint64_t ceiling = rans_ceiling(room.bytes, room.f);
    const double plain = (8.0 * double(room.bytes) + 32) / std::log2(4096.0 / room.f);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "%-34s f %4u  %10llu symbols  %10llu bytes  ceiling %10llu  room %8llu (least %llu)  "
        "plain bound %+.0f  [%.0f s]\n",
        name, room.f, (unsigned long long)n, (unsigned long long)room.bytes, (unsigned long long)ceiling,
        (unsigned long long)(ceiling - std::min(ceiling, n)), (unsigned long long)room.least,
        plain - double(n), secs);
    return room.over_at == UINT64_MAX && room.least >= 3;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : uint64_t(UINT32_MAX);
    if (n < (uint64_t(1) << 20) || n > UINT32_MAX) {
        std::fprintf(stderr, "usage: qpx_rans_room [COUNT from 2^20 to 2^32 - 1]\n");
        return 2;
    }
    auto two = [](uint64_t major, uint64_t minor) {
        std::array<uint64_t, 256> c{};
        c[0] = major, c[1] = minor;
        return c;
    };
    // The ones spread evenly: `ones` of them, one every n / ones symbols.
    auto spread = [n](uint64_t ones) {
        const uint64_t step = n / ones;
        return [=](uint64_t i) { return uint8_t(i % step == 0 && i / step < ones); };
    };
    std::array<uint64_t, 256> three = two(n - 2, 1), alike{};
    three[2] = 1;
    for (size_t v = 0; v < 256; ++v) alike[v] = n / 256 + (v < n % 256);
    bool ok = true;
    ok &= run(
        "zeros and one 1", two(n - 1, 1), [n](uint64_t i) { return uint8_t(i == n / 3); }, n);
    ok &= run(
        "zeros, one 1 and one 2", three, [n](uint64_t i) { return uint8_t(i == 7       ? 1
                                                                          : i == n - 7 ? 2
                                                                                       : 0); },
        n);
    ok &= run("zeros and 23937 ones", two(n - 23937, 23937), spread(23937), n);
    ok &= run("zeros and 65520 ones", two(n - 65520, 65520), spread(65520), n);
    // i * 167 takes every value once in each 256 symbols: all weights clamp alike.
    ok &= run(
        "every byte value alike", alike, [](uint64_t i) { return uint8_t(i * 167); }, n);
    // k values alike, the largest frequency from 1366 down to 18: i * 167 takes every value below k once
    // in each k symbols, and the last n % k symbols the values the first ones take.
    for (uint64_t k : {3u, 6u, 12u, 32u, 128u, 240u}) {
        std::array<uint64_t, 256> counts{};
        for (uint64_t v = 0; v < k; ++v) counts[v] = n / k;
        for (uint64_t i = 0; i < n % k; ++i) ++counts[i * 167 % k];
        const std::string name = std::to_string(k) + " values alike";
        ok &= run(name.c_str(), counts, [k](uint64_t i) { return uint8_t(i * 167 % k); }, n);
    }
    return ok ? 0 : 1;
}

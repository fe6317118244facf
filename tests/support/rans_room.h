// The rANS encoder's own arithmetic run over inputs too large to hold, against the reader's ceiling:
// shared by the codec's tests (counts up to 2^24) and bench/rans_room.cpp (up to 2^32 - 1).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "entropy.h"

namespace qpx::test {

struct RansRoom {
    uint32_t f = 0;                 // the table's largest frequency (the encoder's tables never wrap)
    uint64_t bytes = 0;             // renormalisation bytes of the whole run
    uint32_t state = 0;             // the final state
    uint64_t least = UINT64_MAX;    // the least room below the ceiling at the points checked
    uint64_t over_at = UINT64_MAX;  // the first count found over its ceiling, if any
};

struct NoBytes {
    void operator()(uint8_t) const {}
};

// Runs the encoder's steps over `n` symbols, input[i] = symbol_at(i), backwards as rans_encode does, with
// the table it writes for `counts`, handing each renormalisation byte to on_byte in the encoder's order.
// Every prefix of a run (the last k symbols, the bytes so far) is a block its reader retraces; it is
// checked against the ceiling of its bytes where check_here(done, bytes, at_byte) says so: just before
// each renormalisation byte (at_byte) and after each symbol, and always at the end.
template <class SymbolAt, class CheckHere, class OnByte = NoBytes>
RansRoom rans_room(const std::array<uint64_t, 256>& counts, uint64_t n, SymbolAt symbol_at,
                   CheckHere check_here, OnByte on_byte = {}) {
    const RansTable table = rans_table(counts);
    std::array<uint16_t, 256> index{};
    RansRoom room;
    for (size_t k = 0; k < table.symbols.size(); ++k) {
        index[table.symbols[k]] = uint16_t(k);
        room.f = std::max(room.f, table.cumul[k + 1] - table.cumul[k]);
    }
    uint64_t done = 0;
    auto check = [&] {
        const uint64_t ceiling = rans_ceiling(room.bytes, room.f);
        if (done > ceiling) room.over_at = std::min(room.over_at, done);
        room.least = std::min(room.least, ceiling - std::min(ceiling, done));
    };
    uint32_t x = kRansLower;
    for (uint64_t i = n; i-- > 0;) {
        const uint16_t s = index[symbol_at(i)];
        x = rans_encode_step(x, table.cumul[s + 1] - table.cumul[s], table.cumul[s], [&](uint8_t b) {
            if (check_here(done, room.bytes, true)) check();
            on_byte(b);
            ++room.bytes;
        });
        ++done;
        if (check_here(done, room.bytes, false)) check();
    }
    check();
    room.state = x;
    return room;
}

}  // namespace qpx::test

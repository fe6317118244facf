// Checked output allocation shared by the decoders.
#include "bytes.h"

#include <algorithm>

#include "qpx/strf.h"

namespace qpx {

// Sizes a W x H x 3 output in 128 bits and refuses it above the caller's limit before anything is
// allocated; the decimal conversion lets both error texts print a product past 64 bits.
std::string u128_to_string(unsigned __int128 v) {
    // The loop below would leave zero as an empty string.
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.push_back(char('0' + int(v % 10)));
        v /= 10;
    }
    // Digits arrive lowest first: 120 is gathered as "021".
    std::reverse(s.begin(), s.end());
    return s;
}

Status check_output_size(uint64_t width, uint64_t height, uint64_t limit) {
    // The cast widens the first operand, so 2^32 x 2^32 doesn't wrap to 0 and pass; a need equal
    // to the limit is accepted.
    const unsigned __int128 need = (unsigned __int128)width * height * 3;
    if (need > limit) {
        return Error{strf("Image too large: {}x{} needs {} bytes, limit {}", width, height, u128_to_string(need),
                          limit)};
    }
    return {};
}

Error out_of_memory_error(uint64_t width, uint64_t height) {
    return Error{strf("Out of memory: {} bytes for a {}x{} image", u128_to_string((unsigned __int128)width * height * 3),
                      width, height)};
}

Result<Bytes> alloc_rgb(uint64_t width, uint64_t height, uint64_t limit, StopPoll& stop) {
    if (auto st = check_output_size(width, height, limit); !st) return st.err();
    // Must follow the check: a need within the 64-bit limit is what makes this 64-bit product
    // exact.
    return zeroed_bytes(size_t(width * height * 3), stop);
}

}  // namespace qpx

// ContextRans reader: raw and rANS payloads, short and surplus data, errors and limits.
#include <gtest/gtest.h>

#include "context_rans.h"
#include "decode_errors.h"
#include "entropy.h"
#include "stream_builders.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::zlib_of;

// The payload is deflated as a whole and follows the 9-byte header, so each test below sets
// exactly the bytes the reader sees after inflation.
Bytes cr_stream(uint16_t w, uint16_t h, const Bytes& payload) { return compact_stream(0x9B, w, h, zlib_of(payload)); }

TEST(ContextRans, Payloads) {
    // Six bytes fill a 2 x 1 picture exactly (2 x 1 x 3), so a shorter payload shows the grey fill
    // of 128 and a longer one shows the cut.
    const Bytes six = bytes_of({1, 2, 3, 4, 5, 6});
    const struct {
        const char* name;
        Bytes payload;
        Bytes pixels;
    } cases[] = {
        {"empty: all grey", {}, Bytes(6, 128)},
        {"raw bytes", six, six},
        {"rANS block", rans_encode(six), six},
        {"'R' first is raw", bytes_of({'R', 9, 8, 7, 6, 5}), bytes_of({'R', 9, 8, 7, 6, 5})},
        {"'a' first is raw", bytes_of({'a', 9, 8, 7, 6, 5}), bytes_of({'a', 9, 8, 7, 6, 5})},
        {"short: the rest grey", bytes_of({1, 2, 3, 4}), bytes_of({1, 2, 3, 4, 128, 128})},
        {"surplus ignored", cat(six, bytes_of({7, 8, 9})), six},
        {"rANS block of more symbols: the first W x H x 3", rans_encode(cat(six, bytes_of({7, 8, 9}))), six},
        {"rANS block of fewer", rans_encode(bytes_of({9, 9})), bytes_of({9, 9, 128, 128, 128, 128})},
    };
    for (const auto& c : cases) {
        auto r = decode_image(cr_stream(2, 1, c.payload));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->pixels, c.pixels) << c.name;
        // The reported method is RawZlib for rANS payloads too, so it does not tell the two forms
        // apart.
        EXPECT_TRUE(std::holds_alternative<method::RawZlib>(r->method));
    }
}

TEST(ContextRans, Errors) {
    // With no payload this is the bare 9-byte header; one byte less is too short, while garbage
    // after it gets as far as the zlib check.
    const Bytes h = compact_stream(0x9B, 1, 1);
    // A payload that starts with 'A' is held to the rANS format: the damaged four-byte block gives
    // an error and is not read as raw pixels, though 1 x 1 needs only three bytes.
    const test::DecodeErrorCase cases[] = {
        {"8 bytes", Bytes(h.begin(), h.end() - 1), "ContextRans: data too short"},
        {"zero width", cr_stream(0, 4, {}), "ContextRans: invalid dims 0x4"},
        {"bad zlib", cat(h, bytes_of({1, 2, 3})), "ContextRans zlib: incorrect header check"},
        {"bad rANS block", cr_stream(1, 1, bytes_of({'A', 0, 0, 0})), "ContextRans rANS: Compressed data too short"},
        // A block far longer than one for 3 symbols needs (2 bytes a symbol plus 1,295 bytes of table).
        {"oversized rANS block", cr_stream(1, 1, cat(bytes_of({'A'}), Bytes(1400, 0))),
         "ContextRans: rANS block of more than 1301 bytes exceeds 1301 for a 1x1 image"},
    };
    test::expect_decode_errors(cases);
    // The limit applies to the decoded size, 2 x 2 x 3 = 12, so even an empty payload is refused
    // at 11.
    EXPECT_EQ(decode_image(cr_stream(2, 2, {}), 11).error(), "Image too large: 2x2 needs 12 bytes, limit 11");
    // Surplus raw bytes are not inflated: a long payload still decodes.
    EXPECT_EQ(decode_image(cr_stream(1, 1, Bytes(5000, 3)))->pixels, Bytes(3, 3));
}

}  // namespace
}  // namespace qpx

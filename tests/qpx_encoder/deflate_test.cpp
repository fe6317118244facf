// The deflate door: round trips, the output cap and how bad data fails.
#include <gtest/gtest.h>

#include "deflate.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

Bytes sample(size_t n) {
    Bytes b(n);
    test::Rng rng(11);
    for (auto& v : b) v = uint8_t(rng.below(7) * 30);
    return b;
}

TEST(Deflate, RoundTripAtEveryLevel) {
    const Bytes data = sample(200000);
    for (int level = 0; level <= 9; ++level) {
        auto z = zlib_compress(data, level);
        ASSERT_TRUE(z);
        auto back = zlib_inflate(*z, data.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->data, data);
        EXPECT_EQ(back->total, data.size());
    }
    auto empty = zlib_compress({}, 6);
    ASSERT_TRUE(empty);
    EXPECT_EQ(zlib_inflate(*empty, 10)->total, 0u);
}

TEST(Deflate, CapKeepsThePrefixAndCountsTheRest) {
    const Bytes data = sample(300000);
    const Bytes z = test::zlib_of(data);
    for (uint64_t cap : {0ull, 1ull, 65536ull, 299999ull, 300000ull, 1ull << 40}) {
        auto r = zlib_inflate(z, cap);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->total, data.size());
        ASSERT_EQ(r->data.size(), std::min<uint64_t>(cap, data.size()));
        EXPECT_TRUE(std::equal(r->data.begin(), r->data.end(), data.begin()));
    }
}

TEST(Deflate, BadDataFails) {
    const Bytes data = sample(100000);
    Bytes z = test::zlib_of(data);
    EXPECT_EQ(zlib_inflate({}, 100).error(), "unexpected end of zlib stream");
    EXPECT_EQ(zlib_inflate(Bytes(z.begin(), z.end() - 10), 100).error(), "unexpected end of zlib stream");
    EXPECT_EQ(zlib_inflate(test::bytes_of({1, 2, 3, 4}), 100).error(), "incorrect header check");
    // Corruption past the cap still fails: the inflater runs to the end of its input.
    Bytes late = z;
    late[late.size() - 2] ^= 0xFF;  // the Adler-32 trailer
    EXPECT_EQ(zlib_inflate(late, 10).error(), "incorrect data check");
    // Bytes after the stream's end are ignored.
    EXPECT_EQ(zlib_inflate(test::cat(z, Bytes(5, 0xEE)), data.size())->data, data);
}

TEST(Deflate, InflateEachSeesEveryByte) {
    const Bytes data = sample(250000);
    Bytes seen;
    auto total = zlib_inflate_each(test::zlib_of(data), [&](ByteSpan c) { seen.insert(seen.end(), c.begin(), c.end()); });
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, data.size());
    EXPECT_EQ(seen, data);
}

}  // namespace
}  // namespace qpx

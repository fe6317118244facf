// The viewer's streaming inflater: a read fails only for a fault met before it has what it asked for,
// so a reader that asks for N bytes sees no fault past them (as the codec's inflates).
#include "image_files/zlib_reader.h"

#include <gtest/gtest.h>

#include "stream_builders.h"

namespace qpx::app {
namespace {

TEST(ZlibReader, AFaultPastWhatWasAskedForFailsTheNextRead) {
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 % 251);
    Bytes z = qpx::test::zlib_of(data);
    z.back() ^= 1;  // the checksum, after the last byte
    for (size_t ask : {size_t{4999}, size_t{5000}}) {
        ZlibReader reader(z);
        Bytes out(ask);
        auto n = reader.read(out);
        ASSERT_TRUE(n) << ask << ": " << n.error();
        EXPECT_EQ(*n, ask);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        EXPECT_EQ(reader.read(out).error(), "incorrect data check") << ask;
        EXPECT_EQ(reader.read(out).error(), "incorrect data check") << ask;
    }
    ZlibReader reader(z);
    Bytes out(5001);
    EXPECT_EQ(reader.read(out).error(), "incorrect data check");
}

}  // namespace
}  // namespace qpx::app

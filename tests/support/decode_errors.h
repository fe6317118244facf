// Tables of malformed streams and the error texts decode_image must give for them.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "qpx/codec.h"

namespace qpx::test {

struct DecodeErrorCase {
    std::string name;
    Bytes stream;
    std::string error;
};

inline void expect_decode_errors(std::span<const DecodeErrorCase> cases) {
    for (const auto& c : cases) {
        auto r = decode_image(c.stream);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

}  // namespace qpx::test

// The deflate door: round trips, the output cap and how bad data fails; compression within a budget;
// libdeflate's whole-buffer reading against zlib's.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "bytes.h"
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

TEST(Deflate, CapKeepsThePrefixAndReadsOneByteMore) {
    const Bytes data = sample(300000);
    const Bytes z = test::zlib_of(data);
    for (uint64_t cap : {0ull, 1ull, 65536ull, 299999ull, 300000ull, 1ull << 40}) {
        auto r = zlib_inflate(z, cap);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->total, std::min<uint64_t>(cap + 1, data.size()));
        ASSERT_EQ(r->data.size(), std::min<uint64_t>(cap, data.size()));
        EXPECT_TRUE(std::equal(r->data.begin(), r->data.end(), data.begin()));
    }
    EXPECT_EQ(inflated_length_text(300000, 300000), "300000");
    EXPECT_EQ(inflated_length_text(300001, 300000), "more than 300000");
}

TEST(Deflate, BadDataFails) {
    const Bytes data = sample(100000);
    Bytes z = test::zlib_of(data);
    EXPECT_EQ(zlib_inflate({}, 100).error(), "unexpected end of zlib stream");
    EXPECT_EQ(zlib_inflate(Bytes(z.begin(), z.end() - 10), data.size()).error(), "unexpected end of zlib stream");
    EXPECT_EQ(zlib_inflate(test::bytes_of({1, 2, 3, 4}), 100).error(), "incorrect header check");
    // Corruption fails when the reading reaches it, and goes unseen one byte past the cap.
    Bytes late = z;
    late[late.size() - 2] ^= 0xFF;  // the Adler-32 trailer
    EXPECT_EQ(zlib_inflate(late, data.size()).error(), "incorrect data check");
    EXPECT_EQ(zlib_inflate(late, data.size() - 1)->total, data.size());
    EXPECT_EQ(zlib_inflate(late, 10)->total, 11u);
    // Bytes after the stream's end are ignored.
    EXPECT_EQ(zlib_inflate(test::cat(z, Bytes(5, 0xEE)), data.size())->data, data);
}

TEST(Deflate, InflateEachSeesEveryByteUntilToldEnough) {
    const Bytes data = sample(250000);
    const Bytes z = test::zlib_of(data);
    Bytes seen;
    auto total = zlib_inflate_each(z, [&](ByteSpan c) {
        seen.insert(seen.end(), c.begin(), c.end());
        return true;
    });
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, data.size());
    EXPECT_EQ(seen, data);
    // A limit ends the reading at that byte; a sink that has enough ends it after its chunk.
    seen.clear();
    total = zlib_inflate_each(z, [&](ByteSpan c) {
        seen.insert(seen.end(), c.begin(), c.end());
        return true;
    }, nullptr, 100001);
    EXPECT_EQ(*total, 100001u);
    EXPECT_TRUE(seen == Bytes(data.begin(), data.begin() + 100001));
    int chunks = 0;
    total = zlib_inflate_each(z, [&](ByteSpan) { return ++chunks < 2; });
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(*total, 2u << 16);
}

TEST(Deflate, BudgetKeepsTheStreamOrNothing) {
    for (const Bytes& data : {sample(5000), sample(300000), Bytes(70000, 9), Bytes{}}) {
        for (int level : {3, 6, 9}) {
            const Bytes z = zlib_compress(data, level).value();
            Bytes out = test::bytes_of({1, 2});
            ASSERT_TRUE(zlib_compress_append(out, data, level, z.size()));
            EXPECT_EQ(out, test::cat(test::bytes_of({1, 2}), z));
            EXPECT_FALSE(zlib_compress_append(out, data, level, z.size() - 1));
            EXPECT_EQ(out.size(), z.size() + 2);  // unchanged
        }
    }
}

// libdeflate reads a stream whole when it can; otherwise zlib reads it. Either way the kept bytes, the
// true length and the error text are zlib's own, for streams cut short, damaged, asking for a small
// window, or longer than the cap.
TEST(Deflate, WholeReadingAgreesWithZlib) {
    const Bytes data = sample(200000);
    std::vector<Bytes> streams = {test::zlib_of(data), zlib_compress(Bytes(100000, 3), 9).value(),
                                  zlib_compress(data, 1).value()};
    // zlib's smallest window: every back-reference beyond 256 bytes depends on how output is chunked.
    {
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, 8, 8, Z_DEFAULT_STRATEGY);
        Bytes small(deflateBound(&zs, uLong(data.size())));
        zs.next_in = const_cast<Bytef*>(data.data());
        zs.avail_in = uInt(data.size());
        zs.next_out = small.data();
        zs.avail_out = uInt(small.size());
        deflate(&zs, Z_FINISH);
        small.resize(zs.total_out);
        deflateEnd(&zs);
        streams.push_back(small);
    }
    test::Rng rng(5);
    const size_t whole = streams.size();
    for (size_t k = 0; k < whole; ++k) {
        const Bytes z = streams[k];  // a copy: the list grows below
        for (size_t cut : {z.size() - 1, z.size() - 4, z.size() / 2, size_t(3)}) streams.emplace_back(z.begin(), z.begin() + std::ptrdiff_t(cut));
        for (int i = 0; i < 30; ++i) {
            Bytes damaged = z;
            damaged[2 + rng.below(uint32_t(z.size() - 2))] ^= uint8_t(1 + rng.below(255));
            streams.push_back(std::move(damaged));
        }
    }
    auto text = [](const Result<Inflated>& r) {
        return r ? std::to_string(r->total) + " bytes, kept " + std::to_string(r->data.size()) : r.error();
    };
    for (size_t i = 0; i < streams.size(); ++i) {
        for (uint64_t cap : {uint64_t{0}, uint64_t{1000}, uint64_t{100000}, uint64_t{200000}, uint64_t{300000}}) {
            SCOPED_TRACE("stream " + std::to_string(i) + " cap " + std::to_string(cap));
            const auto reference = zlib_inflate_streamed(streams[i], cap);
            const auto fast = zlib_inflate(streams[i], cap);
            ASSERT_EQ(text(fast), text(reference));
            if (fast) {
                EXPECT_TRUE(fast->data == reference->data);
            }
            // The pieces reader gives what zlib_inflate_each gives.
            Bytes seen;
            auto each = zlib_inflate_each(streams[i], [&](ByteSpan c) {
                seen.insert(seen.end(), c.begin(), c.begin() + std::ptrdiff_t(std::min<uint64_t>(c.size(), cap - std::min<uint64_t>(cap, seen.size()))));
                return true;
            }, nullptr, inflate_limit(cap));
            const auto pieces = zlib_inflate_view(streams[i], cap, ZlibOutput::Pieces);
            ASSERT_EQ(pieces ? std::to_string(pieces->total()) : pieces.error(), each ? std::to_string(*each) : each.error());
            if (pieces) {
                EXPECT_TRUE(std::equal(seen.begin(), seen.end(), pieces->data().begin(), pieces->data().end()));
            }
            const auto growing = zlib_inflate_view(streams[i], cap, ZlibOutput::Growing);
            ASSERT_EQ(growing ? std::to_string(growing->total()) : growing.error(),
                      reference ? std::to_string(reference->total) : reference.error());
            if (growing) {
                EXPECT_TRUE(std::equal(reference->data.begin(), reference->data.end(), growing->data().begin(), growing->data().end()));
            }
            // Into the caller's buffer, with a stop test (zlib in pieces) and without.
            for (bool with_stop : {false, true}) {
                const StopTest test = with_stop ? StopTest([] { return false; }) : StopTest();
                StopPoll poll(test);
                Bytes room(size_t(cap), 0xEE);
                const auto into = zlib_inflate_into(streams[i], room, &poll);
                ASSERT_EQ(into ? std::to_string(*into) : into.error(),
                          reference ? std::to_string(reference->total) : reference.error())
                    << (with_stop ? "into, stop test" : "into");
                if (into) {
                    EXPECT_TRUE(std::equal(reference->data.begin(), reference->data.end(), room.begin()));
                }
            }
        }
    }
}

// Row reading gives the same rows and length, or the same error text, whether the output is inflated
// whole or in pieces (rows split across pieces, fewer or more rows than asked for, damaged and cut streams).
TEST(Deflate, RowsWholeOrInPiecesAgree) {
    const Bytes data = sample(777 * 300 + 100);  // 777-byte rows straddle the 64 KiB pieces; a partial row ends it
    const Bytes z = test::zlib_of(data);
    Bytes damaged = z;
    damaged[z.size() / 3] ^= 0x5A;
    const std::vector<Bytes> streams = {z, Bytes(z.begin(), z.end() - 7), damaged, {}};
    auto read = [](const Bytes& s, uint64_t max_rows, uint64_t whole_max) {
        std::string seen;
        auto total = zlib_inflate_rows(s, 777, max_rows, whole_max, [&](const uint8_t* row, uint64_t y) {
            seen += std::to_string(y) + ":" + std::to_string(row[0]) + "," + std::to_string(row[776]) + " ";
        });
        // On failure the rows already handed on differ (the pieces came before the fault): readers drop them.
        return total ? std::to_string(*total) + " | " + seen : total.error();
    };
    for (size_t i = 0; i < streams.size(); ++i) {
        for (uint64_t rows : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{300}, uint64_t{301}, uint64_t{1} << 40}) {
            SCOPED_TRACE("stream " + std::to_string(i) + " rows " + std::to_string(rows));
            const std::string whole = read(streams[i], rows, UINT64_MAX), pieces = read(streams[i], rows, 0);
            EXPECT_EQ(whole, pieces);
            if (i == 0) {  // one byte past the rows asked for, at most
                const uint64_t length = std::min<uint64_t>(data.size(), rows * 777 + 1);
                EXPECT_EQ(whole.substr(0, whole.find(' ')), std::to_string(length));
            }
        }
    }
}

// Every entry reads no further than one byte past what its caller can use, however far the stream
// goes: 64 MiB of zeros against a cap of 100,000 bytes. The work is counted on a poll whose test
// counts its questions (one per 1 MiB of bytes read and made); a reading to the end asks 64 times.
TEST(Deflate, NoEntryInflatesPastOneBytePastItsCap) {
    const Bytes z = test::zlib_of_run({}, 0, uint64_t{64} << 20);
    constexpr uint64_t kCap = 100000;
    const Bytes zeros(kCap, 0);
    const struct {
        const char* name;
        std::function<Result<uint64_t>(StopPoll&)> read;  // the length the entry reports
    } entries[] = {
        {"zlib_inflate",
         [&](StopPoll& p) -> Result<uint64_t> {
             auto r = zlib_inflate(z, kCap, &p);
             if (!r) return r.err();
             EXPECT_EQ(r->data, zeros);
             return r->total;
         }},
        {"zlib_inflate_streamed",
         [&](StopPoll& p) -> Result<uint64_t> {
             auto r = zlib_inflate_streamed(z, kCap, &p);
             if (!r) return r.err();
             EXPECT_EQ(r->data, zeros);
             return r->total;
         }},
        {"view, growing",
         [&](StopPoll& p) -> Result<uint64_t> {
             auto r = zlib_inflate_view(z, kCap, ZlibOutput::Growing, &p);
             if (!r) return r.err();
             EXPECT_EQ(r->data().size(), kCap);
             return r->total();
         }},
        {"view, pieces",
         [&](StopPoll& p) -> Result<uint64_t> {
             auto r = zlib_inflate_view(z, kCap, ZlibOutput::Pieces, &p);
             if (!r) return r.err();
             EXPECT_EQ(r->data().size(), kCap);
             return r->total();
         }},
        {"into",
         [&](StopPoll& p) -> Result<uint64_t> {
             Bytes room(kCap, 1);
             auto r = zlib_inflate_into(z, room, &p);
             EXPECT_EQ(room, zeros);
             return r;
         }},
        {"length", [&](StopPoll& p) { return zlib_inflated_length(z, kCap, &p); }},
        {"each",
         [&](StopPoll& p) {
             return zlib_inflate_each(z, [](ByteSpan) { return true; }, &p, kCap + 1);
         }},
        {"rows, whole",
         [&](StopPoll& p) {
             return zlib_inflate_rows(z, 1000, kCap / 1000, UINT64_MAX, [](const uint8_t*, uint64_t) {}, &p);
         }},
        {"rows, in pieces",
         [&](StopPoll& p) {
             return zlib_inflate_rows(z, 1000, kCap / 1000, 0, [](const uint8_t*, uint64_t) {}, &p);
         }},
    };
    for (const auto& e : entries) {
        uint64_t asked = 0;
        const StopTest count = [&] { return ++asked, false; };
        StopPoll poll(count);
        auto total = e.read(poll);
        ASSERT_TRUE(total) << e.name << ": " << total.error();
        EXPECT_EQ(*total, kCap + 1) << e.name;
        EXPECT_EQ(asked, 0u) << e.name;
    }
    // Without a stop test, libdeflate's whole reading (which fails past its room) hands over to zlib,
    // which stops at the same byte.
    EXPECT_EQ(zlib_inflate(z, kCap)->total, kCap + 1);
    EXPECT_EQ(zlib_inflate_view(z, kCap, ZlibOutput::Growing)->total(), kCap + 1);
    Bytes room(kCap);
    EXPECT_EQ(zlib_inflate_into(z, room).value(), kCap + 1);
}

// A known difference, kept on purpose: libdeflate also reads some streams that zlib refuses, such as a
// fixed-code block that uses length code 286 (which deflate does not define; libdeflate takes it as 258).
// A stream made so, with a matching checksum, now reads where it failed before; no writer makes one.
TEST(Deflate, LibdeflateReadsLengthCode286) {
    test::BitWriter w;
    w.value(1, 1);  // final block
    w.value(1, 2);  // fixed codes
    for (int i = 0; i < 10; ++i) w.code(0x30 + 'q', 8);
    w.code(0xC0 + (286 - 280), 8);  // length 286
    w.code(0, 5);                   // distance 1
    w.code(0, 7);                   // end of block
    const Bytes expected(10 + 258, 'q');
    Bytes stream = test::bytes_of({0x78, 0x9C});
    put_bytes(stream, w.bytes);
    put_be32(stream, uint32_t(adler32(adler32(0, nullptr, 0), expected.data(), uInt(expected.size()))));
    EXPECT_EQ(zlib_inflate_streamed(stream, 1000).error(), "invalid literal/length code");
    const auto read = zlib_inflate(stream, 1000);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, expected);
}

}  // namespace
}  // namespace qpx

// Striped layout: stream layout and directory, the writer's limits, StripeDecoder's access rules and
// limits, and the whole-image reader's placement and errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "decode_errors.h"
#include "deflate.h"
#include "qpx/stripe.h"
#include "registry.h"
#include "sanitizers.h"
#include "stream_builders.h"
#include "stripe.h"
#include "test_images.h"

namespace {
// While set, the bytes this thread allocates through operator new are added to it: what a reader
// copies or makes, whatever the row's buffers are called inside.
thread_local uint64_t* allocated_bytes = nullptr;
}  // namespace

#ifndef QPX_UNDER_ASAN  // the sanitizer keeps its own operator new, with its checks
// The replacements pair malloc with free; the compiler cannot tell them from the built-in ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (allocated_bytes != nullptr) *allocated_bytes += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
#endif

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::zlib_of;

StripeDirEntry entry_at(const Bytes& s, size_t k) {
    const uint8_t* e = s.data() + 22 + 14 * k;
    return {load_le32(e), load_le32(e + 4), load_le32(e + 8), load_le16(e + 12)};
}

Bytes stripe_data(const Bytes& s, const StripeDirEntry& e) {
    return zlib_inflate(ByteSpan(s).subspan(e.offset, e.length), uint64_t{1} << 28).value().data;
}

Result<EncodeResult> stripes_of(const test::TestImage& img) {
    return encode_stripe_full(img.pixels, img.width, img.height, 0, 0);
}

TEST(StripeLayout, OnePixel) {
    auto r = stripes_of(test::make_solid(1, 1, 10, 20, 30));
    ASSERT_TRUE(r);
    const Bytes z = zlib_of(bytes_of({10, 20, 30}), 6);
    Bytes want_stream = bytes_of({'V', 'R', 'W', 0, 6, 0x40});
    put_le32(want_stream, 1);  // W
    put_le32(want_stream, 1);  // H
    put_le32(want_stream, 0);
    put_be16(want_stream, 1);  // stripes
    put_be16(want_stream, 256);
    put_le32(want_stream, 38);  // offset, length, first row, rows
    put_le32(want_stream, uint32_t(z.size()));
    put_le32(want_stream, 0);
    put_le16(want_stream, 1);
    put_be16(want_stream, 0);
    EXPECT_EQ(r->data, cat(want_stream, z));
    const StripeDirEntry want{38, uint32_t(z.size()), 0, 1};
    EXPECT_EQ(entry_at(r->data, 0), want);
    EXPECT_TRUE(std::holds_alternative<method::DeltaZlib>(r->method));
    EXPECT_EQ(r->original_size, 3u);
    EXPECT_EQ(r->compressed_size, r->data.size());
}

TEST(StripeLayout, Directory) {
    const struct {
        uint32_t h;
        std::vector<uint16_t> rows;
    } cases[] = {
        {1, {1}}, {255, {255}}, {256, {256}}, {257, {256, 1}}, {512, {256, 256}}, {700, {256, 256, 188}},
    };
    for (const auto& c : cases) {
        const test::TestImage img = test::make_photo_like(5, c.h, c.h);
        auto r = stripes_of(img);
        ASSERT_TRUE(r) << c.h;
        const Bytes& s = r->data;
        const size_t n = c.rows.size();
        EXPECT_EQ(load_be16(s.data() + 18), n) << c.h;
        EXPECT_EQ(load_be16(s.data() + 20), 256) << c.h;
        EXPECT_EQ(load_le32(s.data() + 14), 0u) << c.h;
        EXPECT_EQ(load_be16(s.data() + 22 + 14 * n), 0) << c.h;
        uint32_t offset = uint32_t(24 + 14 * n), first = 0;
        for (size_t k = 0; k < n; ++k) {
            const StripeDirEntry e = entry_at(s, k);
            EXPECT_EQ(e.offset, offset) << c.h << " stripe " << k;  // back to back, from 24 + 14n
            EXPECT_EQ(e.first_row, first) << c.h << " stripe " << k;
            EXPECT_EQ(e.rows, c.rows[k]) << c.h << " stripe " << k;
            // Each row against the row above, across stripe borders; row 0 against zeros.
            const Bytes diff = stripe_data(s, e);
            ASSERT_EQ(diff.size(), size_t(e.rows) * 15);
            for (size_t i = 0; i < diff.size(); ++i) {
                const size_t at = size_t(first) * 15 + i;
                const uint8_t above = at >= 15 ? img.pixels[at - 15] : 0;
                ASSERT_EQ(diff[i], uint8_t(img.pixels[at] - above)) << c.h << " byte " << at;
            }
            offset += e.length;
            first += e.rows;
        }
        EXPECT_EQ(offset, s.size()) << c.h;
    }
}

TEST(StripeLayout, EveryPresetGivesTheSameStream) {
    const test::TestImage img = test::make_photo_like(40, 300, 3);
    const Bytes first = stripes_of(img)->data;
    for (uint8_t tag = 0; tag <= 5; ++tag)
        for (uint8_t q : {0, 1, 100}) EXPECT_EQ(encode_stripe_full(img.pixels, 40, 300, tag, q)->data, first);
}

TEST(StripeLayout, WriterErrors) {
    // The pixels hold fewer or more rows than the height says.
    EXPECT_EQ(encode_stripe_full(Bytes(12, 1), 2, 3, 0, 0).error(), "stripe data size mismatch: expected 18 got 12");
    EXPECT_EQ(encode_stripe_full(Bytes(12, 1), 2, 1, 0, 0).error(), "stripe data size mismatch: expected 6 got 12");
    // 65535 stripes of 256 rows is the most the count field holds; one row more goes through the
    // encode entry (a side above 65535) to the striped writer and fails there.
    const uint32_t h = 65535u * 256 + 1;
    const Bytes column(size_t(h) * 3, 0);
    EXPECT_EQ(encode_image(column, 1, h, EncodePreset::fast()).error(),
              "too many stripes: 16776961 rows need 65536, the layout holds at most 65535");
}

// A striped stream from hand-made stripes: each (first row, rows, zlib data); the data follows the
// directory in the order given.
Bytes striped(uint32_t w, uint32_t h, const std::vector<std::tuple<uint32_t, uint16_t, Bytes>>& stripes) {
    Bytes s = test::container_stream(flags::Striped, w, h, 0, {});
    s.resize(18);
    put_be16(s, uint16_t(stripes.size()));
    put_be16(s, 256);
    uint32_t offset = uint32_t(24 + 14 * stripes.size());
    for (const auto& [first, rows, data] : stripes) {
        put_le32(s, offset);
        put_le32(s, uint32_t(data.size()));
        put_le32(s, first);
        put_le16(s, rows);
        offset += uint32_t(data.size());
    }
    put_be16(s, 0);
    for (const auto& st : stripes) s = cat(s, std::get<2>(st));
    return s;
}

TEST(StripeDecoder, StripeByStripeEqualsWhole) {
    const test::TestImage img = test::make_photo_like(37, 1000, 5);
    const Bytes s = stripes_of(img)->data;
    auto whole = decode_image(s);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->pixels, img.pixels);
    EXPECT_TRUE(std::holds_alternative<method::RawZlib>(whole->method));

    auto d = StripeDecoder::open(s);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width(), 37u);
    EXPECT_EQ(d->height(), 1000u);
    EXPECT_EQ(d->rows_per_stripe(), 256);
    ASSERT_EQ(d->stripe_count(), 4u);
    EXPECT_EQ(d->last_stripe(), -1);
    auto rows_of = [&](size_t k) {
        const StripeDirEntry& e = d->entries()[k];
        const size_t row = 37 * 3;
        return Bytes(whole->pixels.begin() + e.first_row * row, whole->pixels.begin() + (e.first_row + e.rows) * row);
    };
    for (size_t k = 0; k < 4; ++k) {
        auto rows = d->decode_stripe(k);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, rows_of(k)) << k;
        EXPECT_EQ(d->last_stripe(), int32_t(k));
    }
    // Out of order: a later stripe first decodes the ones before it, an earlier one starts again from
    // stripe 0, and the same stripe twice gives the same rows.
    for (size_t k : {3, 1, 1, 0, 2, 3, 0}) {
        auto rows = d->decode_stripe(k);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, rows_of(k)) << k;
    }
    auto fresh = StripeDecoder::open(s);
    ASSERT_TRUE(fresh);
    auto third = fresh->decode_stripe(2);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, rows_of(2));
    EXPECT_EQ(fresh->decode_stripe(4).error(), "stripe index 4 out of range");
    EXPECT_EQ(fresh->last_stripe(), 2);
    drop_stripe_decoder(std::move(*fresh));
}

TEST(StripeDecoder, FailureLeavesTheDecoderAsItWas) {
    const Bytes row0 = bytes_of({1, 2, 3}), row1 = bytes_of({1, 1, 1});
    const Bytes s = striped(1, 3, {{0, 1, zlib_of(row0)}, {1, 1, zlib_of(row1)}, {2, 1, bytes_of({1, 2})}});
    auto d = StripeDecoder::open(s);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->decode_stripe(1));
    EXPECT_EQ(d->decode_stripe(2).error(), "zlib: incorrect header check");
    EXPECT_EQ(d->last_stripe(), 1);
    EXPECT_EQ(d->decode_stripe(1).value(), bytes_of({2, 3, 4}));

    // Catching up over stripes of no rows and one of a row before the bad one: the row above stays the
    // one of the last stripe decoded, as the next stripe shows.
    const Bytes z = zlib_of({});
    const Bytes caught = striped(
        1, 3, {{0, 1, zlib_of(row0)}, {1, 0, z}, {1, 1, zlib_of(row1)}, {2, 0, z}, {2, 1, bytes_of({1, 2})}});
    auto c = StripeDecoder::open(caught);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->decode_stripe(0));
    EXPECT_EQ(c->decode_stripe(4).error(), "zlib: incorrect header check");
    EXPECT_EQ(c->last_stripe(), 0);
    EXPECT_EQ(c->decode_stripe(2).value(), bytes_of({2, 3, 4}));
    EXPECT_TRUE(c->decode_stripe(3).value().empty());
    EXPECT_EQ(c->decode_stripe(4).error(), "zlib: incorrect header check");
    EXPECT_EQ(c->last_stripe(), 3);
    // From a fresh start, stripes of no rows before the first failure leave nothing behind either.
    const Bytes leading = striped(1, 2, {{0, 0, z}, {0, 1, bytes_of({1, 2})}, {0, 1, zlib_of(row0)}});
    auto e = StripeDecoder::open(leading);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->decode_stripe(0).value().empty());
    EXPECT_EQ(e->decode_stripe(1).error(), "zlib: incorrect header check");
    EXPECT_EQ(e->last_stripe(), 0);
    EXPECT_EQ(e->decode_stripe(2).error(), "zlib: incorrect header check");
}

// 65534 directory entries of no rows before one of a row 65536 pixels wide: reading every stripe
// allocates about the one row's bytes, however many empty entries come before it.
TEST(StripeDecoder, StripesOfNoRowsCostNothing) {
#ifdef QPX_UNDER_ASAN
    GTEST_SKIP() << "allocations are counted through a replaced operator new, which the sanitizer keeps";
#endif
    constexpr uint32_t w = 65536;
    constexpr uint16_t n = 65535;
    const size_t row = size_t(w) * 3;
    const Bytes empty = zlib_of({}), one = zlib_of(Bytes(row, 7));
    Bytes s = test::container_stream(flags::Striped, w, 1, 0, {});
    s.resize(18);
    put_be16(s, n);
    put_be16(s, 256);
    const uint32_t data = 24 + 14 * uint32_t(n);
    for (uint32_t k = 0; k + 1 < n; ++k) {
        put_le32(s, data);
        put_le32(s, uint32_t(empty.size()));
        put_le32(s, 0);
        put_le16(s, 0);
    }
    put_le32(s, data + uint32_t(empty.size()));
    put_le32(s, uint32_t(one.size()));
    put_le32(s, 0);
    put_le16(s, 1);
    put_be16(s, 0);
    s = cat(cat(s, empty), one);

    auto d = StripeDecoder::open(s);
    ASSERT_TRUE(d) << d.error();
    Result<Bytes> last = Bytes{};
    uint64_t failed = 0, bytes = 0;
    allocated_bytes = &bytes;
    for (size_t k = 0; k < n; ++k) {
        last = d->decode_stripe(k);
        failed += !last;
    }
    allocated_bytes = nullptr;
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(last.value(), Bytes(row, 7));
    EXPECT_LT(bytes, 4 * row);
    EXPECT_EQ(decode_image(s).value().pixels, Bytes(row, 7));
}

TEST(StripeDecoder, ZeroRowStripeKeepsThePredictorRow) {
    const Bytes s = striped(1, 2, {{0, 1, zlib_of(bytes_of({10, 20, 30}))}, {1, 0, zlib_of({})},
                                   {1, 1, zlib_of(bytes_of({1, 1, 1}))}});
    auto d = StripeDecoder::open(s);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->decode_stripe(0));
    EXPECT_TRUE(d->decode_stripe(1).value().empty());
    EXPECT_EQ(d->decode_stripe(2).value(), bytes_of({11, 21, 31}));
    EXPECT_EQ(decode_image(s).value().pixels, bytes_of({10, 20, 30, 11, 21, 31}));
}

TEST(StripeDecoder, Limits) {
    const Bytes s = stripes_of(test::make_photo_like(100, 300, 2))->data;
    // open: one row of 300 bytes; decode_stripe: 256 rows; decode_image: the whole image.
    EXPECT_EQ(StripeDecoder::open(s, 299).error(), "Image too large: 100x1 needs 300 bytes, limit 299");
    auto d = StripeDecoder::open(s, 300 * 255);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->decode_stripe(0).error(), "Image too large: 100x256 needs 76800 bytes, limit 76500");
    EXPECT_EQ(d->decode_stripe(1).error(), "Image too large: 100x256 needs 76800 bytes, limit 76500");
    EXPECT_EQ(decode_image(s, 299).error(), "StripeDecoder open: Image too large: 100x1 needs 300 bytes, limit 299");
    EXPECT_EQ(decode_image(s, 300 * 256).error(), "Image too large: 100x300 needs 90000 bytes, limit 76800");
    EXPECT_TRUE(decode_image(s, 90000));
    // A header asking for a huge width fails before the predictor row is allocated.
    Bytes wide = s;
    set_le32(wide, 6, 0xFFFFFFFF);
    EXPECT_EQ(decode_image(wide).error(),
              "StripeDecoder open: Image too large: 4294967295x1 needs 12884901885 bytes, limit 4294967296");
}

// The writer's entries hold each row once. Entries that hold more rows together than the picture
// (overlapping ones naming the same data, or entries past its last row) are refused before any stripe
// is inflated, whatever their data; as many rows as the picture are read, though they overlap.
TEST(StripeDecoder, StripesHoldingMoreRowsThanThePictureAreRefused) {
    const Bytes z = zlib_of(bytes_of({1, 2, 3, 4, 5, 6}));
    auto same_data = [&](uint32_t h, std::vector<std::pair<uint32_t, uint16_t>> rows) {
        std::vector<std::tuple<uint32_t, uint16_t, Bytes>> specs;
        for (const auto& [first, n] : rows) specs.emplace_back(first, n, specs.empty() ? z : Bytes{});
        Bytes s = striped(1, h, specs);
        for (size_t k = 1; k < rows.size(); ++k) {  // every entry points at stripe 0's data
            set_le32(s, 22 + 14 * k, load_le32(s.data() + 22));
            set_le32(s, 26 + 14 * k, uint32_t(z.size()));
        }
        return s;
    };
    uint64_t asked = 0;
    auto overlapping = decode_image(same_data(2, {{0, 2}, {0, 2}, {0, 2}}), kDefaultDecodeLimit,
                                    [&] { return ++asked, false; });
    EXPECT_EQ(overlapping.error(), "StripeDecoder decode: the stripes hold 6 rows, the picture 2");
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(decode_image(same_data(2, {{0, 2}, {7, 1000}})).error(),
              "StripeDecoder decode: the stripes hold 1002 rows, the picture 2");
    auto within = decode_image(same_data(4, {{0, 2}, {1, 2}}));
    ASSERT_TRUE(within) << within.error();
    // Stripe 1 starts again at row 1, on top of stripe 0's last row; row 3 is no stripe's.
    EXPECT_EQ(within->pixels, bytes_of({1, 2, 3, 6, 9, 12, 10, 14, 18, 0, 0, 0}));
}

// The stripes after the last one with a row in the picture change no pixel: they are not read. One
// outside the picture before it is read, for the row above.
TEST(StripeDecoder, StripesAfterTheLastInThePictureAreNotRead) {
    const Bytes a = bytes_of({1, 1, 1, 2, 2, 2}), bad = bytes_of({1, 2, 3});
    const Bytes rows = bytes_of({1, 1, 1, 3, 3, 3});
    auto after = decode_image(striped(1, 3, {{0, 2, zlib_of(a)}, {7, 1, bad}}), 9);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->pixels, cat(rows, Bytes(3, 0)));
    const Bytes inside = zlib_of(bytes_of({5, 5, 5}));
    EXPECT_EQ(decode_image(striped(1, 4, {{0, 2, zlib_of(a)}, {4, 1, bad}, {1, 1, inside}})).error(),
              "StripeDecoder decode: zlib: incorrect header check");
    using Dir = std::vector<StripeDirEntry>;
    EXPECT_EQ(stripes_to_read(Dir{{0, 0, 0, 2}, {0, 0, 1, 0}, {0, 0, 2, 1}}, 1, 2), 1u);  // rows 0, or past H
    EXPECT_EQ(stripes_to_read(Dir{{0, 0, 0, 2}}, 0, 2), 0u);
}

TEST(StripeDecoder, Placement) {
    const Bytes a = bytes_of({1, 1, 1, 2, 2, 2}), b = bytes_of({5, 5, 5});
    const struct {
        const char* name;
        Bytes stream;
        Bytes pixels;
    } cases[] = {
        {"no stripes: black", striped(1, 3, {}), Bytes(9, 0)},
        {"rows beyond H are dropped", striped(1, 2, {{1, 2, zlib_of(a)}}), bytes_of({0, 0, 0, 1, 1, 1})},
        {"a gap stays black", striped(1, 4, {{0, 2, zlib_of(a)}, {3, 1, zlib_of(b)}}),
         bytes_of({1, 1, 1, 3, 3, 3, 0, 0, 0, 8, 8, 8})},
        {"first row far beyond H", striped(1, 1, {{0xFFFFFFFF, 1, zlib_of(b)}}), Bytes(3, 0)},
        {"width 0: rows of no bytes", striped(0, 2, {{0, 2, zlib_of({})}}), Bytes{}},
    };
    for (const auto& c : cases) {
        auto r = decode_image(c.stream);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->pixels, c.pixels) << c.name;
    }
}

TEST(StripeDecoder, Errors) {
    const Bytes good = stripes_of(test::make_photo_like(4, 3, 1))->data;  // one stripe, data at 38
    auto with = [&](size_t at, std::initializer_list<int> bytes) {
        Bytes s = good;
        for (int v : bytes) s[at++] = uint8_t(v);
        return s;
    };
    Bytes three_of_two = striped(1, 3, {{0, 1, {}}, {1, 1, {}}});
    three_of_two[19] = 3;
    const Bytes z11 = zlib_of(Bytes(11, 0));
    const Bytes z37 = zlib_of(Bytes(37, 0));
    const test::DecodeErrorCase cases[] = {
        {"20 bytes", Bytes(good.begin(), good.begin() + 20), "StripeDecoder open: read dir: failed to fill whole buffer"},
        {"21 bytes", Bytes(good.begin(), good.begin() + 21), "StripeDecoder open: read dir: failed to fill whole buffer"},
        {"3 stripes, 2 entries", three_of_two,
         "StripeDecoder open: read dir entries: failed to fill whole buffer"},
        {"entry past the end", with(22, {0xFF, 0, 0, 0}), "StripeDecoder decode: read: failed to fill whole buffer"},
        {"length past the end", with(26, {0xFF, 0xFF, 0, 0}), "StripeDecoder decode: read: failed to fill whole buffer"},
        {"one byte short", striped(2, 2, {{0, 2, z11}}), "StripeDecoder decode: stripe 0 delta size mismatch: expect 12 got 11"},
        {"longer than expected", striped(2, 3, {{0, 1, zlib_of(Bytes(6, 0))}, {1, 2, z37}}),
         "StripeDecoder decode: stripe 1 delta size mismatch: expect 12 got more than 12"},
        {"bad zlib", striped(1, 1, {{0, 1, bytes_of({1, 2, 3})}}), "StripeDecoder decode: zlib: incorrect header check"},
    };
    test::expect_decode_errors(cases);

    // StripeDecoder::open on its own, from the start of the stream.
    const struct {
        Bytes stream;
        const char* error;
    } open_cases[] = {
        {Bytes(good.begin(), good.begin() + 17), "read header: failed to fill whole buffer"},
        {with(3, {1}), "invalid VRW magic"},
        {with(4, {5}), "unsupported version: 5"},
        {with(5, {0x41}), "not a striped format (flag != 0x40)"},
    };
    for (const auto& c : open_cases) EXPECT_EQ(StripeDecoder::open(c.stream).error(), c.error);

    EXPECT_EQ(parse_stripe_directory(bytes_of({0, 1, 1})).error(), "stripe dir too short");
    EXPECT_EQ(parse_stripe_directory(bytes_of({0, 1, 1, 0, 9})).error(), "stripe dir truncated: need 18 have 5");
    auto dir = parse_stripe_directory(cat(bytes_of({0, 1, 1, 0}), bytes_of({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0})));
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->rows_per_stripe, 256);
    const StripeDirEntry want{1, 2, 3, 4};
    EXPECT_EQ(dir->entries, std::vector<StripeDirEntry>{want});
}

}  // namespace
}  // namespace qpx

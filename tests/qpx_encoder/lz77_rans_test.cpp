// LZ77 tokeniser and the LZ77+rANS stream: tokens, token-block layout, reader errors and limits.
#include <gtest/gtest.h>

#include "decode_errors.h"
#include "deflate.h"
#include "entropy.h"
#include "lz77.h"
#include "lz77_rans.h"
#include "rle.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::zlib_of;

// The range constructor copies just the characters of the string, so no terminating zero reaches
// the tokeniser and "abcabcabc" is exactly 9 bytes, the size of a 3x1 image.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Parameters come from the input's own size, so the short inputs below all run with the first row
// of the size table: minimum match 3, maximum 128, window 8192.
std::vector<Lz77Token> small_tokens(const Bytes& in) { return tokenize_lz77(in, lz77_params_for(in.size())); }

TEST(Lz77, ParamsBySize) {
    // Lengths sit just below and exactly on each threshold, 5 MiB (5242880) and 20 MiB (20971520),
    // so an off-by-one in the comparison fails. The largest values still fit the token block: a
    // distance is stored in two bytes, so 65535 is the widest window, and a length is stored minus
    // 3, so 258 becomes 255 in one byte.
    const struct {
        uint64_t length;
        Lz77Params p;
    } cases[] = {
        {0, {12, 8192, 128, 3, 16, 64}},
        {5242879, {12, 8192, 128, 3, 16, 64}},
        {5242880, {15, 32768, 258, 3, 64, 1024}},
        {20971519, {15, 32768, 258, 3, 64, 1024}},
        {20971520, {16, 65535, 258, 3, 128, 2048}},
    };
    for (const auto& c : cases) {
        const Lz77Params p = lz77_params_for(c.length);
        // Tying the fields compares all six in one expectation without needing an equality
        // operator on the struct; the length streamed after it tells which row failed.
        EXPECT_EQ(std::tie(p.hash_bits, p.window, p.max_match, p.min_match, p.nice_len, p.max_chain),
                  std::tie(c.p.hash_bits, c.p.window, c.p.max_match, c.p.min_match, c.p.nice_len, c.p.max_chain))
            << c.length;
    }
}

TEST(Lz77, TokenCases) {
    using T = Lz77Token;
    // Expected tokens are written as match(distance, length). In "abcabcabc" the match (3, 6) is
    // longer than its distance, so its second half copies bytes that the same match has just
    // produced. In "abcXabcYabc" the last "abc" could point back 4 or 8 bytes, and 4 is expected.
    const struct {
        const char* name;
        Bytes input;
        std::vector<Lz77Token> tokens;
    } cases[] = {
        {"overlapping copy", text("abcabcabc"), {T::lit('a'), T::lit('b'), T::lit('c'), T::match(3, 6)}},
        {"one byte", text("z"), {T::lit('z')}},
        {"two equal bytes", text("zz"), {T::lit('z'), T::lit('z')}},
        // Position 0 never starts a match; at position 1 only two bytes are left.
        {"three equal bytes", text("qqq"), {T::lit('q'), T::lit('q'), T::lit('q')}},
        // The tokeniser's steps let the match run to the end, so the last two bytes are not literals.
        {"ten equal bytes", Bytes(10, 7), {T::lit(7), T::match(1, 9)}},
        // Two candidates of length 3: the nearer (found first) wins.
        {"nearest of equal matches", text("abcXabcYabc"),
         {T::lit('a'), T::lit('b'), T::lit('c'), T::lit('X'), T::match(4, 3), T::lit('Y'), T::match(4, 3)}},
    };
    for (const auto& c : cases) EXPECT_EQ(small_tokens(c.input), c.tokens) << c.name;
}

TEST(Lz77, MatchesStayInsideWindowAndLength) {
    // A block repeated further back than the window is not matched; runs are cut at max_match.
    for (const Lz77Params& p : {lz77_params_for(0), lz77_params_for(20u << 20)}) {
        // The parameters are passed in explicitly, so the large window and match limits are
        // exercised without building a 20 MiB input.
        Bytes in = test::make_noise(40, 1, 1).pixels;  // 120 bytes
        // Kept as a copy because `in` is rebuilt below, where the same 120 bytes must appear a
        // second time.
        const Bytes head = in;
        // The width is in pixels of 3 bytes, so the gap is always a little longer than the window:
        // for 8192 it is (2730 + 10) x 3 = 8220 bytes. The second copy of the head then starts 120
        // + 8220 = 8340 bytes after the first, out of reach. The 600 equal bytes at the end exceed
        // both match limits, 128 and 258.
        const Bytes gap = test::make_noise(p.window / 3 + 10, 1, 2).pixels;
        in = cat(cat(cat(in, gap), head), Bytes(600, 9));
        // Counts the bytes that the tokens so far stand for, which is the output a decoder would
        // hold before the next token.
        uint64_t pos = 0;
        for (const Lz77Token& t : tokenize_lz77(in, p)) {
            if (t.is_match()) {
                EXPECT_LE(t.distance, p.window);
                EXPECT_LE(t.length, p.max_match);
                EXPECT_GE(t.length, 3);
                // A copy may reach back to the first byte at most; a larger distance would point
                // before the start of the output.
                EXPECT_LE(t.distance, pos);
                pos += t.length;
            } else {
                ++pos;
            }
        }
        // The tokens must cover the input exactly, with no byte skipped or counted twice.
        EXPECT_EQ(pos, in.size());
    }
}

// The token block of a stream, inflated.
Bytes token_block_of(const Bytes& stream) { return zlib_inflate(ByteSpan(stream).subspan(9), 1 << 20).value().data; }

TEST(Lz77Rans, TokenBlockLayout) {
    auto enc = encode_lz77_rans(text("abcabcabc"), 3, 1);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_TRUE(std::holds_alternative<method::LZ77Rans>(enc->method));
    // Four magic bytes, the marker and two 16-bit sides make up the 9 bytes before the zlib data.
    EXPECT_EQ(Bytes(enc->data.begin(), enc->data.begin() + 9), compact_stream(0x9A, 3, 1));
    // Type bits run from the highest bit down, 1 for a match: three literals and a match give 0001
    // 0000, or 0x10. Each value stream has its own 32-bit length, then 'R', the decoded size and
    // (value, run) pairs. The match of 6 is stored as 3, its distance as the bytes 3, 0. The sizes
    // add up to 13 + 15 + 11 + 13 = 52.
    const Bytes expected = bytes_of({3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x10,                   // counts, T, type bits
                                     11, 0, 0, 0, 'R', 3, 0, 0, 0, 'a', 1, 'b', 1, 'c', 1,        // literals
                                     7, 0, 0, 0, 'R', 1, 0, 0, 0, 3, 1,                           // lengths - 3
                                     9, 0, 0, 0, 'R', 2, 0, 0, 0, 3, 1, 0, 1});                   // distances
    EXPECT_EQ(expected.size(), 52u);
    EXPECT_EQ(token_block_of(enc->data), expected);
    // Twelve equal bytes: a literal and a match, type bits 0100 0000.
    EXPECT_EQ(token_block_of(encode_lz77_rans(Bytes(12, 5), 4, 1)->data)[12], 0x40);
    // One more than a 16-bit side can hold. The pixel buffer has the right size, so the side
    // itself is what gets refused.
    EXPECT_EQ(encode_lz77_rans(Bytes(65536 * 3, 0), 65536, 1).error(),
              "LZ77+rANS: image 65536x1 does not fit a compact stream");
}

TEST(Lz77Rans, RoundTrips) {
    // The set mixes content with few repeats, content with many, and a single pixel, whose 3 bytes
    // are too short to yield a match.
    const test::TestImage images[] = {
        test::make_noise(37, 23, 1), test::make_photo_like(120, 90, 2), test::make_screen_like(200, 120, 3),
        test::make_flat_blocks(64, 40, 4), test::make_solid(1, 1, 1, 2, 3), test::make_repeating_rows(5, 300, 7),
    };
    for (const auto& img : images) {
        auto enc = encode_lz77_rans(img.pixels, img.width, img.height);
        ASSERT_TRUE(enc) << img.name;
        auto dec = decode_image(enc->data);
        ASSERT_TRUE(dec) << img.name << ": " << dec.error();
        EXPECT_TRUE(std::holds_alternative<method::LZ77Rans>(dec->method));
        EXPECT_EQ(dec->width, img.width);
        EXPECT_TRUE(dec->pixels == img.pixels) << img.name;
    }
}

// A token block with explicit counts and streams; T defaults to the length of `bits`.
Bytes block(uint32_t lits, uint32_t matches, const Bytes& bits, const Bytes& a, const Bytes& b, const Bytes& c,
            std::optional<uint32_t> t_len = {}) {
    // Nothing here checks the counts against the streams, which lets the error cases state counts
    // that their streams do not honour.
    Bytes out;
    put_le32(out, lits);
    put_le32(out, matches);
    put_le32(out, t_len.value_or(uint32_t(bits.size())));
    put_bytes(out, bits);
    // The order is fixed by the format: literals, match lengths, match distances, each behind its
    // own little-endian size.
    for (const Bytes* s : {&a, &b, &c}) {
        put_le32(out, uint32_t(s->size()));
        put_bytes(out, *s);
    }
    return out;
}

// The sides are independent of the block, so a case can claim an image larger or smaller than the
// tokens produce.
Bytes lz_stream(uint16_t w, uint16_t h, const Bytes& token_block) { return compact_stream(0x9A, w, h, zlib_of(token_block)); }

// The token block of "abcabcabc", with the distance stream replaceable.
Bytes abc_block(const Bytes& dists = encode_rle(bytes_of({3, 0})), uint8_t bits = 0x10, uint32_t lits = 3,
                uint32_t matches = 1, const Bytes& lens = encode_rle(bytes_of({3}))) {
    // With the defaults this is three literals and one match of distance 3 and stored length 3, so
    // 3 + 6 = 9 bytes come out.
    return block(lits, matches, bytes_of({bits}), encode_rle(text("abc")), lens, dists);
}

TEST(Lz77Rans, ReaderErrors) {
    const Bytes abc = abc_block();
    // Cuts the block before compressing it, so the zlib data stays whole and the token-block
    // parser reports the error. Offsets in the 52 bytes: counts 0-11, type bits 12, literals size
    // 13-16 and data 17-27, lengths size 28-31 and data 32-38, distances size 39-42 and data
    // 43-51.
    auto cut = [&](size_t n) { return lz_stream(3, 1, Bytes(abc.begin(), abc.begin() + n)); };
    auto s3 = [](const Bytes& token_block) { return lz_stream(3, 1, token_block); };
    const Bytes header = compact_stream(0x9A, 3, 1);
    // Cases for late checks must pass the earlier ones. Two matches with 3 literals need at least
    // 3 + 2 x 3 = 9 bytes, which still fits 3x1, so the missing length is what gets reported. Type
    // bits 0x30 make tokens 2 and 3 matches, and the second finds no length left. For 1x1, 3
    // literals and a match need at least 6 bytes against 3, so the count check answers first.
    const test::DecodeErrorCase cases[] = {
        {"8 bytes", Bytes(header.begin(), header.begin() + 8), "LZ77+rANS: data too short for header"},
        {"bad zlib", compact_stream(0x9A, 3, 1, bytes_of({1, 2, 3})), "zlib decompress: incorrect header check"},
        {"empty block", s3({}), "LZ77+rANS: zlib produced empty payload for non-zero dimensions"},
        {"11-byte block", cut(11), "LZ77+rANS: payload too short for header fields"},
        {"no type bits", s3(block(3, 1, {}, {}, {}, {})), "LZ77+rANS: zero type_bits_len for non-zero token count"},
        {"type bits short", s3(block(9, 0, bytes_of({0}), {}, {}, {})),
         "LZ77+rANS: type_bits_len 1 too small for 9 tokens (need 2 bytes)"},
        {"cut in type bits", cut(12), "LZ77+rANS: type bits data truncated"},
        {"cut in A", cut(14), "LZ77+rANS: literals length header truncated"},
        {"cut in literals", cut(27), "LZ77+rANS: literals data truncated"},
        {"cut in B", cut(30), "LZ77+rANS: match lengths length header truncated"},
        {"cut in lengths", cut(38), "LZ77+rANS: match lengths data truncated"},
        {"cut in C", cut(42), "LZ77+rANS: match distances length header truncated"},
        {"cut in distances", cut(51), "LZ77+rANS: match distances data truncated"},
        {"literals not RLE_RANS",
         s3(block(3, 1, bytes_of({0x10}), text("Xabc"), encode_rle(bytes_of({3})), encode_rle(bytes_of({3, 0})))),
         "LZ77+rANS: literals decode: Unknown format: magic=0x58"},
        {"lengths bad", s3(abc_block(encode_rle(bytes_of({3, 0})), 0x10, 3, 1, bytes_of({'A'}))),
         "LZ77+rANS: match lengths decode: Compressed data too short"},
        {"distances bad", s3(abc_block(bytes_of({'R', 2, 0, 0, 0, 3}))), "LZ77+rANS: match distances decode: RLE size mismatch: expected 2, got 0"},
        {"literal count one higher", s3(abc_block(encode_rle(bytes_of({3, 0})), 0x10, 4)),
         "LZ77+rANS: literal count mismatch: expected 4, got 3"},
        {"match count one higher", s3(abc_block(encode_rle(bytes_of({3, 0, 3, 0})), 0x18, 3, 2)),
         "LZ77+rANS: match length count mismatch: expected 2, got 1"},
        {"distances missing", s3(abc_block(encode_rle({}))), "LZ77+rANS: match distance count mismatch: expected 1, got 0"},
        {"fourth token a literal", s3(abc_block(encode_rle(bytes_of({3, 0})), 0x00)), "LZ77+rANS: not enough literals"},
        {"second match", s3(abc_block(encode_rle(bytes_of({1, 0})), 0x30)), "LZ77+rANS: not enough match lengths"},
        {"distance past the start", s3(abc_block(encode_rle(bytes_of({4, 0})))), "LZ77+rANS: distance 4 exceeds output length 3"},
        {"distance 0", s3(abc_block(encode_rle(bytes_of({0, 0})))), "LZ77+rANS: match distance 0"},
        {"output short", lz_stream(4, 1, abc), "LZ77+rANS: output of 9 bytes, expected 12"},
        {"output long", lz_stream(2, 1, abc), "LZ77+rANS: output of 9 bytes, expected 6"},
        // Counts are checked against W x H x 3 before any value stream is decoded.
        {"counts beyond the image", lz_stream(1, 1, abc), "LZ77+rANS: 3 literals and 1 matches make more than 3 bytes"},
        {"rANS block claims more than the count",
         s3(block(3, 0, bytes_of({0}), rans_encode(text("abcde")), encode_rle({}), encode_rle({}))),
         "LZ77+rANS: literals decode: rANS block claims 5 symbols, limit 3"},
        {"run-length claims more than the count",
         s3(block(3, 0, bytes_of({0}), encode_rle(text("abcd")), encode_rle({}), encode_rle({}))),
         "LZ77+rANS: literals decode: RLE length 4 exceeds limit 3"},
        {"token block beyond what the image needs", lz_stream(1, 1, block(0, 0, Bytes(9000, 0), {}, {}, {})),
         "LZ77+rANS: token block of more than 8199 bytes exceeds 8199 for a 1x1 image"},
    };
    test::expect_decode_errors(cases);
    const Bytes good = lz_stream(3, 1, abc);
    // Each copy gets one wrong byte: index 3 is the last of the magic, index 4 is the marker.
    Bytes bad_magic = good, bad_marker = good;
    bad_magic[3] = 1;
    bad_marker[4] = 0x9B;
    // The reader is called directly so that its own magic and marker checks give the answer,
    // rather than the dispatch in decode_image.
    EXPECT_EQ(decode_lz77_rans(bad_magic, {}).error(), "LZ77+rANS: invalid VRW magic");
    EXPECT_EQ(decode_lz77_rans(bad_marker, {}).error(), "LZ77+rANS: expected marker 0x9A, got 0x9B");
    // The image needs 3 x 1 x 3 = 9 bytes, so a limit of 8 is the largest that must refuse it.
    EXPECT_EQ(decode_image(good, 8).error(), "Image too large: 3x1 needs 9 bytes, limit 8");
}

TEST(Lz77Rans, ReaderAcceptsWhatThePartAllows) {
    // Type bits beyond those the tokens need are not checked; a zero side with an empty block is an
    // empty image.
    auto padded = decode_image(lz_stream(3, 1, block(3, 1, bytes_of({0x10, 0xFF, 0xFF}), encode_rle(text("abc")),
                                                     encode_rle(bytes_of({3})), encode_rle(bytes_of({3, 0})))));
    // Four tokens need one byte of type bits; this block declares three, and the two extra 0xFF
    // bytes must not be read as further tokens.
    ASSERT_TRUE(padded) << padded.error();
    EXPECT_EQ(padded->pixels, text("abcabcabc"));
    // The same empty block is an error for a 3x1 image, so acceptance depends on W x H x 3 being
    // zero.
    auto empty = decode_lz77_rans(lz_stream(0, 5, {}), {});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->pixels.size(), 0u);
    // The side that is not zero survives, even though there are no pixels.
    EXPECT_EQ(empty->height, 5u);
}

}  // namespace
}  // namespace qpx

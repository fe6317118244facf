// The header probe and the whole-file decoder over every layout, hostile and truncated files, striped
// files, and every stream the codec writes.
#include "image_files/qpx_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "entropy.h"
#include "fixtures.h"
#include "image_files/full_decode.h"
#include "image_files/preview_loader.h"
#include "image_files/qpx_payload.h"
#include "palette.h"
#include "qpx/strf.h"
#include "stream_builders.h"
#include "subpal.h"
#include "test_images.h"

namespace qpx::app {
namespace {

using test::container_file;
using test::legacy_vrw_file;
using test::qpxi_file;
using qpx::test::rans_block;
using test::zlib_of;
namespace support = qpx::test;  // the codec tests' image generators

Bytes bytes_of(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
}

Bytes padded(Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}

// B, G, R, 255 of R, G, B pixels.
Bytes bgra_of(const Bytes& rgb) {
    Bytes out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.insert(out.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});
    return out;
}

// B = G = R = v, 255 of grey samples.
Bytes bgra_of_grey(const Bytes& grey) {
    Bytes out;
    for (uint8_t v : grey) out.insert(out.end(), {v, v, v, 255});
    return out;
}

std::array<uint8_t, 3> pattern(uint32_t x, uint32_t y) {
    return {uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t(x ^ y)};
}

// ---- Probe --------------------------------------------------------------------------------------------

TEST(QpxProbe, ReadsEveryHeaderRule) {
    struct Case {
        const char* name;
        Bytes file;
        uint32_t w, h;
        const char* error;  // empty: the size is expected
    };
    const Bytes vrw0 = bytes_of({'V', 'R', 'W', 0});
    auto head = [&](int marker, std::initializer_list<int> rest) {
        Bytes b = vrw0;
        b.push_back(uint8_t(marker));
        for (int v : rest) b.push_back(uint8_t(v));
        return b;
    };
    const Case cases[] = {
        {"seven bytes", bytes_of({'V', 'R', 'W', 0, 0x80, 0, 1}), 0, 0, "File too short"},
        {"encoder 8 bytes", head(0x85, {0, 1, 0}), 0, 0, "Encoder header truncated"},
        {"encoder 9 bytes", head(0x85, {0x01, 0x02, 0x00, 0x30}), 258, 48, ""},
        {"predict14 9 bytes", head(0x93, {0, 100, 0, 50}), 100, 50, ""},
        {"predict14 8 bytes", head(0x93, {0, 100, 0}), 0, 0, "Encoder header truncated"},
        {"colour cache", head(0x97, {0, 5, 0, 6}), 5, 6, ""},
        {"lz77 rans", head(0x9A, {0xFF, 0xFF, 0, 1}), 65535, 1, ""},
        {"context rans", head(0x9B, {0, 3, 0, 4}), 3, 4, ""},
        {"context rans 8 bytes", head(0x9B, {0, 3, 0}), 0, 0, "Encoder header truncated"},
        {"container 17 bytes", padded(head(0x06, {0x80}), 17), 0, 0, "Container header truncated"},
        {"container width 0", padded(head(0x06, {0x80, 0, 0, 0, 0, 5, 0, 0, 0}), 18), 0, 5, ""},
        {"container 70000 wide", padded(head(0x06, {0x80, 0x70, 0x11, 1, 0, 2, 0, 0, 0}), 18), 70000, 2, ""},
        {"p14t", padded(head(0x91, {0, 0, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0}), 18), 9, 8, ""},
        {"p14t 17 bytes", padded(head(0x91, {}), 17), 0, 0, "P14T header truncated"},
        {"block pred 17 bytes", padded(head(0xA1, {}), 17), 0, 0, "Block pred header truncated"},
        {"dct 8 bytes", head(0xD5, {0, 1, 0}), 0, 0, "DCT header truncated"},
        {"dct", head(0xD5, {0, 16, 0, 8}), 16, 8, ""},
        {"grad short 8 bytes", head(0xE3, {0, 1, 0}), 0, 0, "GradShort header truncated"},
        {"hybrid 8 bytes", head(0xFC, {0, 1, 0}), 0, 0, "Hybrid header truncated"},
        {"hybrid", head(0xFC, {1, 0, 0, 2}), 256, 2, ""},
        {"tiled 13 bytes", padded(head(0xFE, {}), 13), 0, 0, "Tiled header truncated"},
        {"tiled", padded(head(0xFE, {0, 7, 0, 0, 0, 6, 0, 0, 0}), 14), 7, 6, ""},
        {"unknown 9c", padded(head(0x9C, {0, 0x70, 0x11, 1, 0, 2, 0, 0, 0}), 18), 0, 0,
         "Unknown QPX marker: 0x9C"},
        {"unknown 9c short", padded(head(0x9C, {}), 17), 0, 0, "Unknown QPX marker: 0x9C"},
        {"unknown ff", padded(head(0xFF, {0, 4, 0, 0, 0, 3, 0, 0, 0}), 18), 4, 3, ""},
        {"legacy vrw 11 bytes", padded(bytes_of({'V', 'R', 'W', 1}), 11), 0, 0,
         "Legacy VRW header truncated"},
        {"legacy vrw", padded(bytes_of({'V', 'R', 'W', 1, 3, 0, 0, 0, 2, 0, 0, 0}), 12), 3, 2, ""},
        {"qpxi 13 bytes", padded(bytes_of({'Q', 'P', 'X', 'I'}), 13), 0, 0, "Legacy QPXI header truncated"},
        {"qpxi 16 bytes", padded(bytes_of({'Q', 'P', 'X', 'I', 0, 0, 5, 0, 0, 0, 4, 0, 0, 0}), 16), 5, 4, ""},
        {"other magic", bytes_of({'V', 'R', 'X', 0, 0, 0, 0, 0}), 0, 0, "Invalid QPX magic number"},
        {"png", bytes_of({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), 0, 0, "Invalid QPX magic number"},
    };
    for (const Case& c : cases) {
        auto r = probe_qpx_header(c.file);
        if (*c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text(), c.error) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().text();
            EXPECT_EQ(*r, (QpxSize{c.w, c.h})) << c.name;
        }
    }
    EXPECT_EQ(probe_qpx_header(bytes_of({'X', 'X', 'X', 'X', 0, 0, 0, 0})).error().kind,
              QpxDecodeError::Kind::InvalidMagic);
}

TEST(QpxDecodeError, TextForms) {
    EXPECT_EQ(QpxDecodeError::invalid_magic().text(), "Invalid QPX magic number");
    EXPECT_EQ((QpxDecodeError{QpxDecodeError::Kind::UnsupportedFlags, {}}.text()), "Unsupported QPX flags");
    EXPECT_EQ(QpxDecodeError::message("Truncated data").text(), "Truncated data");
    EXPECT_EQ((QpxDecodeError{QpxDecodeError::Kind::Io, "disk gone"}.text()), "IO error: disk gone");
}

// ---- Whole-file decoder: failures -----------------------------------------------------------------------

TEST(QpxDecoder, RejectsInTheStatedOrder) {
    const Bytes rows3x2 = Bytes(18, 9);
    Bytes bad_stripe = test::striped_file(8, 300, pattern);
    bad_stripe[bad_stripe.size() - 10] ^= 0xFF;
    Bytes striped_zero_width = test::striped_file(4, 4, pattern);
    std::fill_n(striped_zero_width.begin() + 6, 4, 0);
    struct Case {
        const char* name;
        Bytes file;
        const char* error;
    };
    const Case cases[] = {
        {"seven bytes", bytes_of({'Q', 'P', 'X', 'I', 0, 0, 0}), "File too short"},
        {"legacy vrw 15 bytes", padded(bytes_of({'V', 'R', 'W', 1}), 15), "File too short"},
        {"vrw0 container 15 bytes", padded(bytes_of({'V', 'R', 'W', 0, 6, 0x80}), 15), "File too short"},
        {"vrw0 16 bytes empty payload", bytes_of({'V', 'R', 'W', 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
         "Payload too short: 0 bytes cannot hold 2x1"},
        {"vrw0 17 bytes payload past the end",
         bytes_of({'V', 'R', 'W', 0, 2, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0}), "Truncated data"},
        {"vrw0 16 bytes 98310 wide", bytes_of({'V', 'R', 'W', 0, 6, 0x80, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
         "Invalid dimensions: 98310x1"},
        {"qpxi 16 bytes", padded(bytes_of({'Q', 'P', 'X', 'I', 0, 0, 5}), 16), "Header truncated"},
        {"qpxi 17 bytes", padded(bytes_of({'Q', 'P', 'X', 'I', 0, 0, 5}), 17), "Header truncated"},
        {"other magic", bytes_of({'G', 'I', 'F', '8', '9', 'a', 0, 0}), "Invalid QPX magic number"},
        {"codec text", bytes_of({'V', 'R', 'W', 0, 0x8F, 0, 2, 0, 2}), "Truncated solid"},
        {"codec stub", padded(bytes_of({'V', 'R', 'W', 0, 0x90}), 18), "P14T decoder stub"},
        {"codec stream 0 high", padded(bytes_of({'V', 'R', 'W', 0, 0x87, 0x56}), 16),
         "Invalid dimensions: 22016x0"},
        {"striped directory cut",
         padded(bytes_of({'V', 'R', 'W', 0, 6, 0x40, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3}), 22),
         "Stripe: read dir entries: failed to fill whole buffer"},
        {"striped zero width", striped_zero_width, "Invalid dimensions: 0x4"},
        {"striped bad stripe", bad_stripe, "Stripe decode: zlib: unexpected end of zlib stream"},
        {"container width 0", container_file(0x80, 0, 5, 0, {}), "Invalid dimensions: 0x5"},
        {"container 65537 high", container_file(0x80, 1, 65537, 0, {}), "Invalid dimensions: 1x65537"},
        {"container 18 bytes", padded(container_file(0x80, 3, 2, 10, {}), 18),
         "Truncated: header says 10 bytes but file has 0"},
        {"container payload past the end", container_file(0x80, 3, 2, 10, Bytes(5)),
         "Truncated: header says 10 bytes but file has 5"},
        {"container empty payload", container_file(0x80, 3, 2, 0, {}),
         "Payload too short: 0 bytes cannot hold 3x2"},
        {"container empty zlib stream under bit 7", container_file(0x80, 3, 2, 8, zlib_of({})),
         "Decompressed data too short: 0 < 18"},
        {"container bad rans", container_file(0x80, 3, 2, 3, bytes_of({'A', 1, 2})),
         "rANS: Compressed data too short"},
        {"container bad zlib", container_file(0x80, 3, 2, 3, bytes_of({1, 2, 3})),
         "Decompress: incorrect header check"},
        {"container short without bit 7",
         container_file(0x00, 3, 2, 0, {}).size()
             ? container_file(0x01, 3, 2, uint32_t(zlib_of(Bytes(5, 1)).size()), zlib_of(Bytes(5, 1)))
             : Bytes{},
         "Decompressed data too short: 5 < 18"},
        {"container too large", container_file(0x80, 65536, 65536, 12485371, Bytes(12485371, 0x78)),
         "Image too large: 65536x65536 needs 12884901888 bytes, limit 4294967296"},
        {"legacy width 0", legacy_vrw_file(1, 0, 4, {}), "Invalid dimensions: 0x4"},
        {"legacy payload past the end",
         padded(bytes_of({'V', 'R', 'W', 1, 3, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0}), 20), "Truncated data"},
        {"legacy bad zlib", legacy_vrw_file(1, 3, 2, bytes_of({1, 2, 3})),
         "Decompress failed: incorrect header check"},
        {"legacy under one byte a row", legacy_vrw_file(1, 3, 2, zlib_of(Bytes(1, 0))),
         "Decompressed data too short"},
        {"legacy filtered short plane", legacy_vrw_file(1, 4, 2, zlib_of(Bytes(12, 0))),
         "Decompressed data too short: 12 < 24"},
        {"legacy raw short plane", legacy_vrw_file(2, 4, 2, zlib_of(Bytes(7, 0))),
         "Decompressed data too short: 7 < 8"},
        {"legacy too large", legacy_vrw_file(1, 65536, 65536, Bytes(4161791, 0x78)),
         "Image too large: 65536x65536 needs 12884901888 bytes, limit 4294967296"},
        {"qpxi bad zlib", qpxi_file(3, 2, bytes_of({1, 2, 3})), "Decompress failed: incorrect header check"},
    };
    (void)rows3x2;
    for (const Case& c : cases) {
        auto r = decode_file_bgra(c.file);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
}

// Head of a compact stream: marker, width and height big-endian.
Bytes compact(int marker, uint32_t w, uint32_t h, const Bytes& rest) {
    Bytes b = {'V', 'R', 'W', 0, uint8_t(marker), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every payload kind with a bound, claiming far more than its payload can hold. With a budget of 1 GB, a
// missing bound shows as a memory or limit text instead, never as a large allocation.
TEST(QpxDecoder, PayloadsThatCannotHoldTheirPictureAreRefusedFirst) {
    const MemoryBudget one_gb{uint64_t(1) << 30};
    const Bytes empty_zlib = zlib_of({});  // 8 bytes
    const Bytes one = zlib_of(Bytes(1, 7));
    const Bytes striped_head =
        bytes_of({'V', 'R', 'W', 0, 6, 0x40, 0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0, 0, 0, 0, 0});
    const Bytes grid_3750 = bytes_of({0, 0x0E, 0xA6, 0x0E, 0xA6});  // byte 9, then 3750 x 3750 blocks
    struct Case {
        const char* name;
        Bytes file;
        uint64_t payload;  // the length the text names
        uint32_t w, h;
    };
    const Case cases[] = {
        {"container, no payload", container_file(0x80, 30000, 30000, 0, {}), 0, 30000, 30000},
        {"container, one byte under bit 7", container_file(0x80, 30000, 30000, uint32_t(one.size()), one),
         one.size(), 30000, 30000},
        {"container, rANS block of 9 symbols", container_file(0x00, 300, 300, 5, bytes_of({'A', 0, 0, 0, 9})),
         5, 300, 300},
        {"palette", container_file(0x20, 30000, 30000, 2, concat({Bytes(6, 1), empty_zlib})), 8, 30000,
         30000},
        {"sub-palette",
         concat({container_file(0xC0, 30000, 30000, 8, {}), bytes_of({16, 16, 0, 0, 0, 0}), empty_zlib}), 8,
         30000, 30000},
        {"striped, no stripes", concat({striped_head, bytes_of({0, 0, 1, 0})}), 0, 30000, 30000},
        {"legacy vrw", legacy_vrw_file(1, 30000, 30000, one), one.size(), 30000, 30000},
        {"qpxi", qpxi_file(30000, 30000, one), one.size(), 30000, 30000},
        {"raw, empty zlib", compact(0x80, 30000, 30000, empty_zlib), 8, 30000, 30000},
        {"delta, empty zlib", compact(0x81, 30000, 30000, empty_zlib), 8, 30000, 30000},
        {"raw, a byte short of the bound", compact(0x80, 30000, 30000, Bytes(2616279, 0x78)), 2616279, 30000,
         30000},
        {"grey, one run", compact(0x83, 30000, 30000, bytes_of({'R', 0, 0, 0, 0, 9, 255})), 7, 30000, 30000},
        {"raw, rANS of a run-length stream", compact(0x80, 30000, 30000, bytes_of({'a', 'A', 0, 0, 0, 9})), 6,
         30000, 30000},
        {"smooth grad", compact(0x89, 3000, 3000, concat({Bytes(1 + 6 * 3000, 0), empty_zlib})), 8, 3000,
         3000},
        {"smart dct", compact(0x8C, 30000, 30000, concat({grid_3750, empty_zlib})), 8, 30000, 30000},
        {"smart blocks", compact(0x8D, 30000, 30000, concat({grid_3750, one})), one.size(), 30000, 30000},
        {"lz77, one match",
         compact(0x9A, 30000, 30000, zlib_of(concat({bytes_of({0, 0, 0, 0, 1}), Bytes(19, 0)}))),
         zlib_of(concat({bytes_of({0, 0, 0, 0, 1}), Bytes(19, 0)})).size(), 30000, 30000},
        {"context rans", compact(0x9B, 30000, 30000, empty_zlib), 8, 30000, 30000},
        {"context rans, rANS of 9 symbols", compact(0x9B, 300, 300, zlib_of(bytes_of({'A', 0, 0, 0, 9}))),
         zlib_of(bytes_of({'A', 0, 0, 0, 9})).size(), 300, 300},
        {"dc-only grid, no blocks", compact(0xD1, 30000, 30000, bytes_of({80, 0x0E, 0xA6, 0x0E, 0xA6, 80})),
         0, 30000, 30000},
        {"hybrid around an empty raw stream",
         compact(0xFC, 8, 8, concat({bytes_of({17, 0, 0, 0}), compact(0x80, 30000, 30000, empty_zlib), {1}})),
         8, 30000, 30000},
    };
    for (const Case& c : cases) {
        const std::string want = strf("Payload too short: {} bytes cannot hold {}x{}", c.payload, c.w, c.h);
        const Status checked = check_qpx_payload(c.file);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), want) << c.name;
        auto r = decode_file_bgra(c.file, {one_gb});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), want) << c.name;
    }

    // Streams that define every pixel, a payload that can hold its picture, one whose header is broken,
    // and one whose grid the codec refuses from its header, are left to their readers.
    const Case passing[] = {
        {"solid", compact(0x8F, 30000, 30000, bytes_of({1, 2, 3})), 0, 0, 0},
        {"rANS block of the whole picture",
         container_file(0x80, 300, 300, 5, bytes_of({'A', 0, 4, 0xF1, 0x2C})), 0, 0, 0},
        {"container payload past the end", container_file(0x80, 30000, 30000, 10, Bytes(5)), 0, 0, 0},
        {"raw, at the bound: 1032 x 2616280 >= 30000 x 30000 x 3",
         compact(0x80, 30000, 30000, Bytes(2616280, 0x78)), 0, 0, 0},
        {"smart blocks of another grid",
         compact(0x8D, 30000, 30000, concat({bytes_of({0, 0, 1, 0, 1}), one})), 0, 0, 0},
    };
    for (const Case& c : passing) EXPECT_TRUE(check_qpx_payload(c.file)) << c.name;
    EXPECT_EQ(decode_file_bgra(passing[0].file, {one_gb}).error().text(),
              "Not enough memory: 30000x30000 needs 6300000000 bytes, 1073741824 available");
}

// A rANS block claiming more symbols than its bytes can carry: the payload bound refuses it as the codec's
// reader does when it opens the block (the same ceiling), in every stream that holds one. The encoder's
// blocks pass both, also the one that codes the most symbols in the fewest bytes.
TEST(QpxDecoder, RansBlocksBeyondTheirBytesAreRefusedAsTheCodecRefusesThem) {
    const uint32_t claim = 30000u * 30000u * 3u;
    const struct {
        const char* name;
        Bytes block;
    } hostile[] = {
        {"two symbols of 2048 slots", rans_block(bytes_of({1, 2}), {0, 2048, 4096}, claim, {}, 0x89ABCDEF)},
        {"three symbols", rans_block(bytes_of({1, 2, 3}), {0, 1000, 3000, 4096}, claim, {}, 0x01234567)},
        {"one owner with a gap below it", rans_block(bytes_of({9}), {1, 4096}, claim, {}, 0xFFFFFFFF)},
        {"not ascending, with a fixed point",
         rans_block(bytes_of({1, 2, 3}), {4096, 4096, 2048, 4096}, claim, {}, 0xFFFFF000)},
    };
    struct Form {
        const char* name;
        Bytes file;
        uint64_t payload;
    };
    auto forms = [](const Bytes& b, uint32_t w, uint32_t h) {
        const Bytes a = concat({bytes_of({'a'}), b}), z = zlib_of(b);
        return std::vector<Form>{
            {"container", container_file(0x00, w, h, uint32_t(b.size()), b), b.size()},
            {"compact", compact(0x80, w, h, b), b.size()},
            {"compact, run-length form", compact(0x80, w, h, a), a.size()},
            {"context rans", compact(0x9B, w, h, z), z.size()},
        };
    };
    for (const auto& c : hostile) {
        EXPECT_EQ(open_rans_block(c.block, UINT64_MAX).error(),
                  strf("the block's bytes end before its {} symbols", claim))
            << c.name;
        for (const Form& f : forms(c.block, 30000, 30000)) {
            const Status checked = check_qpx_payload(f.file);
            ASSERT_FALSE(checked) << c.name << ", " << f.name;
            EXPECT_EQ(checked.error(), strf("Payload too short: {} bytes cannot hold 30000x30000", f.payload))
                << c.name << ", " << f.name;
        }
    }
    support::Rng rng(3);
    Bytes zeros(30000, 0), noise(30000), runs;
    zeros[12345] = 1;  // 4095 slots and 1: the fewest bytes a symbol
    for (uint8_t& v : noise) v = rng.byte();
    while (runs.size() < 30000) runs.insert(runs.end(), 1 + rng.below(50), uint8_t(rng.below(4)));
    runs.resize(30000);
    ASSERT_EQ(encode_rle_rans(runs)[0], 'a');
    for (const Bytes& data : {zeros, noise, runs}) {
        for (const Bytes& payload : {rans_encode(data), encode_rle_rans(data)}) {
            std::vector<Bytes> files = {compact(0x80, 100, 100, payload)};
            if (payload[0] == 'A') {
                files.push_back(container_file(0x00, 100, 100, uint32_t(payload.size()), payload));
                files.push_back(compact(0x9B, 100, 100, zlib_of(payload)));
            }
            for (const Bytes& f : files) {
                EXPECT_TRUE(check_qpx_payload(f)) << int(f[4]) << ", " << char(payload[0]);
                EXPECT_TRUE(decode_image(f)) << int(f[4]) << ", " << char(payload[0]);
            }
        }
    }
}

// The preview and the full-resolution decode give the same refusal, with their own prefixes.
TEST(QpxDecoder, TheViewersReadersRefuseBeforeAllocating) {
    const Bytes raw = compact(0x80, 30000, 30000, zlib_of({}));
    std::ostringstream log;
    EXPECT_EQ(load_preview_bytes(raw, log).error(),
              "QPX: Payload too short: 8 bytes cannot hold 30000x30000");
    EXPECT_EQ(decode_full_rgba(raw, log).error(),
              "QPX 全分辨率: Payload too short: 8 bytes cannot hold 30000x30000");
}

// A white picture in the run-length form 'a': a rANS block of its run-length stream (runs of 255 bytes
// of 0xFF). A few kilobytes for any size, and no stream the preview computes: it is decoded whole.
Bytes white_run_length(uint32_t w, uint32_t h) {
    const uint64_t n = uint64_t(w) * h * 3;
    Bytes runs{'R'};
    put_le32(runs, uint32_t(n));
    for (uint64_t left = n; left > 0; left -= std::min<uint64_t>(left, 255)) {
        runs.push_back(0xFF);
        runs.push_back(uint8_t(std::min<uint64_t>(left, 255)));
    }
    return compact(0x80, w, h, qpx::test::cat(bytes_of({'a'}), rans_encode(runs)));
}

// What a whole decode holds at once is known before it starts and checked: the codec's RGB picture (3
// bytes a pixel) and beside it the larger of its reader's buffers (decode_memory) and the BGRA copy (4
// bytes a pixel) made once the codec is done; the preview's whole decode samples the codec's picture
// itself, so beside the picture it holds the larger of the reader's buffers and the sampled target.
// Below that, no decode begins: the stop test, which every decode asks, is never asked. Within it, the
// preview holds the codec's own pixels, every d-th row and column.
TEST(QpxDecoder, TheMemoryOfAWholeDecodeIsCheckedBeforeItStarts) {
    const uint32_t w = 4096, h = 2048;  // over the preview's pixel budget; streams only the codec reads
    const uint32_t d = sampling_step(w, h);
    const PreviewSize t = sampled_target(w, h, d);
    const struct {
        const char* name;
        Bytes file;
        std::function<std::array<uint8_t, 3>(uint32_t x, uint32_t y)> pixel;
    } files[] = {
        {"zlib", compact(0x80, w, h, zlib_of(test::rgb_pixels(w, h, pattern))), pattern},
        {"white, run-length form", white_run_length(w, h),
         [](uint32_t, uint32_t) { return std::array<uint8_t, 3>{255, 255, 255}; }},
    };
    uint64_t asked = 0;
    const StopTest counted = [&] { return ++asked, false; };
    std::ostringstream log;
    for (const auto& f : files) {
        // The codec's decode of these holds its picture and the inflated payload's one byte more at most.
        const DecodeMemory codec = decode_memory(f.file);
        ASSERT_EQ(codec.picture, uint64_t(w) * h * 3);
        ASSERT_LE(codec.held, codec.picture + 1);
        const uint64_t held = uint64_t(w) * h * 7;
        const uint64_t preview_held = codec.picture + uint64_t(t.width) * t.height * 4;
        ASSERT_LT(preview_held, held);
        const struct {
            const char* name;
            uint64_t held;
            std::function<Result<RgbaBuffer>(const MemoryBudget&)> read;
            const char* prefix;
        } readers[] = {
            {"whole file", held,
             [&](const MemoryBudget& b) -> Result<RgbaBuffer> {
                 auto r = decode_file_bgra(f.file, {.budget = b, .stop = counted});
                 if (!r) return r.error().to_error();
                 return bgra_to_rgba(std::move(*r));
             },
             ""},
            {"full resolution", held,
             [&](const MemoryBudget& b) { return decode_full_rgba(f.file, log, b, counted); }, "QPX 全分辨率: "},
            {"preview", preview_held,
             [&](const MemoryBudget& b) { return load_preview_bytes(f.file, log, b, counted); }, "QPX: "},
        };
        for (const auto& r : readers) {
            const std::string name = strf("{}, {}", f.name, r.name);
            asked = 0;
            auto refused = r.read(MemoryBudget{r.held - 1});
            ASSERT_FALSE(refused) << name;
            EXPECT_EQ(refused.error(), strf("{}Not enough memory: 4096x2048 needs {} bytes, {} available",
                                            r.prefix, r.held, r.held - 1))
                << name;
            EXPECT_EQ(asked, 0u) << name << ": a decode began";
            auto read = r.read(MemoryBudget{r.held});  // the codec may use the budget less the copy: enough
            ASSERT_TRUE(read) << name << ": " << read.error();
            EXPECT_GT(asked, 0u) << name;
            if (r.held != preview_held) continue;
            ASSERT_EQ(read->width, t.width) << name;
            size_t wrong = 0;
            for (uint32_t k = 0; k < t.height; ++k)
                for (uint32_t j = 0; j < t.width; ++j) {
                    const uint8_t* p = &read->pixels[(size_t(k) * t.width + j) * 4];
                    const auto want = f.pixel(j * d, k * d);
                    wrong += p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255;
                }
            EXPECT_EQ(wrong, 0u) << name;
        }
    }
}

// Streams the codec refuses from their header give the codec's reason whatever size they claim: no
// memory check or payload bound comes before it, not even for 32-bit sides whose pixels times 7 do not
// fit 64 bits. They are the markers whose reader in the codec is a fixed error, and SmartDCT and
// SmartBlocks grids other than the picture's (which no writer makes).
TEST(QpxDecoder, StreamsTheCodecRefusesFromTheHeaderGiveItsReasonAtAnySize) {
    // The header of a marker with 32-bit sides little-endian at `at` and `at` + 4, `size` bytes long.
    const auto wide = [](uint8_t marker, size_t at, size_t size, uint32_t w, uint32_t h) {
        Bytes f = padded(bytes_of({'V', 'R', 'W', 0, marker}), size);
        for (int i = 0; i < 4; ++i) {
            f[at + i] = uint8_t(w >> (8 * i));
            f[at + 4 + i] = uint8_t(h >> (8 * i));
        }
        return f;
    };
    const struct {
        Bytes file;
        const char* reason;
    } cases[] = {
        {wide(0x90, 10, 18, 0xFFFFFFFF, 0xFFFFFFFF), "P14T decoder stub"},
        {wide(0x92, 10, 18, 0xFFFFFFFF, 0x80000001), "P14T decoder stub"},
        {wide(0x91, 10, 18, 65536, 65536), "P14T decoder stub"},
        {wide(0xA0, 10, 18, 0xFFFFFFFE, 0xFFFFFFFF), "BlockPredict decoder stub"},
        {wide(0xA2, 10, 18, 3, 0xFFFFFFFF), "BlockPredict decoder stub"},
        {wide(0xFE, 6, 14, 0xFFFFFFFF, 0xFFFFFFFF), "Tiled decoder stub"},
        {compact(0xE0, 65535, 65535, {}), "GradShort decoder stub: 9 bytes"},
        // One block for 8192 x 8192, behind one byte of payload: also too short for the picture.
        {compact(0x8D, 65535, 65535, concat({bytes_of({0, 0, 1, 0, 1}), zlib_of(Bytes(1, 7))})),
         "SmartBlocks: grid 1x1 blocks, the picture needs 8192x8192"},
        {compact(0x8C, 65535, 65535, concat({bytes_of({0, 0xFF, 0xFF, 0xFF, 0xFF}), zlib_of({})})),
         "SmartDCT: grid 65535x65535 blocks, the picture needs 8192x8192"},
    };
    const MemoryBudget budget{uint64_t(1) << 30};
    std::ostringstream log;
    for (const auto& c : cases) {
        const std::string name = strf("marker 0x{:02X}", c.file[4]);
        auto whole = decode_file_bgra(c.file, {budget});
        ASSERT_FALSE(whole) << name;
        EXPECT_EQ(whole.error().text(), c.reason) << name;
        EXPECT_EQ(decode_full_rgba(c.file, log, budget).error(), strf("QPX 全分辨率: {}", c.reason)) << name;
        EXPECT_EQ(load_preview_bytes(c.file, log, budget).error(), strf("QPX: {}", c.reason)) << name;
    }
}

// Structures no writer makes inside a payload are refused where the codec reads them, through each of
// the viewer's entries, with the codec's text: a ColorCacheP14 index count other than the pixels', and
// run-length pairs of count 0 in both forms.
TEST(QpxDecoder, PayloadStructuresNoWriterMakesGiveTheCodecsReason) {
    const Bytes cache_head = concat({Bytes(96, 0), bytes_of({0, 1, 0, 0xE8, 0x03, 0, 0})});  // F = 1000
    const Bytes runs = concat({bytes_of({'R', 82, 0, 0, 0}), Bytes(4096, 0)});
    const struct {
        Bytes file;
        const char* reason;
    } cases[] = {
        {compact(0x97, 8, 8, zlib_of(concat({cache_head, Bytes(1000, 0x80)}))),
         "ColorCacheP14: index_bytes_len 1000 > pixel count 64"},
        {compact(0x80, 100, 100, concat({bytes_of({'a'}), rans_encode(runs)})),
         "rANS: RLE: a run of count 0 at pair 0"},
        {compact(0x81, 10, 10, bytes_of({'R', 82, 0, 0, 0, 5, 2, 6, 0, 7, 80})),
         "rANS: RLE: a run of count 0 at pair 1"},
    };
    const MemoryBudget budget{uint64_t(1) << 30};
    std::ostringstream log;
    for (const auto& c : cases) {
        auto whole = decode_file_bgra(c.file, {budget});
        ASSERT_FALSE(whole) << c.reason;
        EXPECT_EQ(whole.error().text(), c.reason);
        EXPECT_EQ(decode_full_rgba(c.file, log, budget).error(), strf("QPX 全分辨率: {}", c.reason));
        EXPECT_EQ(load_preview_bytes(c.file, log, budget).error(), strf("QPX: {}", c.reason));
    }
}

// In a child whose address space is capped, an allocation the budget did not foresee fails as a text.
TEST(QpxDecoder, AFailedAllocationIsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#else
    // A payload that could hold the picture: the first row in a zlib stream, padded to 2.6 MB.
    Bytes payload = zlib_of(Bytes(90000, 7));
    payload.resize(2616280);
    const Bytes file = container_file(0x80, 30000, 30000, uint32_t(payload.size()), payload);
    auto child = [&] {
        const rlimit cap{rlim_t(2) << 30, rlim_t(2) << 30};
        setrlimit(RLIMIT_AS, &cap);
        auto r = decode_file_bgra(file);
        _exit(!r && r.error().text() == "Out of memory: 3600000000 bytes for a 30000x30000 image" ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
#endif
}

// ---- Whole-file decoder: pictures -----------------------------------------------------------------------

TEST(QpxDecoder, ContainerPayloads) {
    const uint32_t w = 7, h = 5;
    const Bytes rgb = test::rgb_pixels(w, h, pattern);
    const Bytes z = zlib_of(rgb);
    const Bytes rans = rans_encode(rgb);
    ASSERT_EQ(rans[0], 'A');

    for (uint8_t flags : {0x80, 0x00, 0x83, 0x87, 0x13}) {
        auto r = decode_file_bgra(container_file(flags, w, h, uint32_t(z.size()), z));
        ASSERT_TRUE(r) << int(flags) << ": " << r.error().text();
        EXPECT_EQ(r->pixels, bgra_of(rgb)) << "a complete payload is shown as it is, flags " << int(flags);
    }
    auto r = decode_file_bgra(container_file(0x80, w, h, uint32_t(rans.size()), rans));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->pixels, bgra_of(rgb));

    // Bytes after the payload and a version other than 6 change nothing.
    Bytes trailing = container_file(0x80, w, h, uint32_t(z.size()), z, 3);
    trailing.insert(trailing.end(), {1, 2, 3});
    r = decode_file_bgra(trailing);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->pixels, bgra_of(rgb));
}

// A payload that stops short under bit 7: each row is its running byte sum, zeros after the data, alpha 255.
TEST(QpxDecoder, ShortPayloadsUnderBit7AreRunningRowSums) {
    const uint32_t w = 3, h = 3;
    const Bytes data = {10, 1, 2, 3, 4, 5, 6, 7, 8, 20, 30, 1, 1};  // 13 of 27 bytes
    Bytes rgb(27, 0);
    for (size_t row = 0; row < 3; ++row)
        for (size_t k = 0; k < 9 && row * 9 + k < data.size(); ++k)
            rgb[row * 9 + k] = uint8_t(k == 0 ? data[row * 9] : rgb[row * 9 + k - 1] + data[row * 9 + k]);
    const Bytes z = zlib_of(data), rans = rans_encode(data);
    auto r = decode_file_bgra(container_file(0x80, w, h, uint32_t(z.size()), z));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->pixels, bgra_of(rgb));
    // A rANS block names its length: one of fewer bytes than the picture's cannot hold it.
    EXPECT_EQ(decode_file_bgra(container_file(0x80, w, h, uint32_t(rans.size()), rans)).error().text(),
              strf("Payload too short: {} bytes cannot hold 3x3", rans.size()));
    // The sums run over the bytes of a row, across pixel boundaries: row 0 ends at 10+1+...+8 = 46.
    EXPECT_EQ(rgb[8], 46);
}

TEST(QpxDecoder, PaletteContainersGoToTheCodec) {
    const support::TestImage few = support::make_few_colors(40, 24, 12, 3);
    auto palette = encode_palette(few.pixels, few.width, few.height);
    ASSERT_TRUE(palette);
    ASSERT_EQ(palette->data[5], 0x20);
    const support::TestImage tiles = support::make_tiled_colors(64, 48, 4, 9);
    auto subpal = encode_subpal(tiles.pixels, tiles.width, tiles.height);
    ASSERT_TRUE(subpal);
    ASSERT_EQ(subpal->data[5], 0xC0);
    for (const auto& [stream, image] : {std::pair{palette->data, few}, {subpal->data, tiles}}) {
        auto r = decode_file_bgra(stream);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->width, image.width);
        EXPECT_EQ(r->pixels, bgra_of(image.pixels));
    }
}

// Legacy plane residuals: plane minus the Paeth prediction (the plane is smooth, so no clamping).
Bytes legacy_filter(const Bytes& plane, size_t row_len, size_t rows) {
    Bytes res(plane.size());
    for (size_t y = 0; y < rows; ++y)
        for (size_t x = 0; x < row_len; ++x) {
            const int b = y ? plane[(y - 1) * row_len + x] : 0;
            int pred = b;
            if (x > 0) {
                const int a = plane[y * row_len + x - 1], c = y ? plane[(y - 1) * row_len + x - 1] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            res[y * row_len + x] = uint8_t(int(plane[y * row_len + x]) - pred);
        }
    return res;
}

Bytes with_lead_bytes(const Bytes& plane, size_t row_len) {
    Bytes out;
    for (size_t i = 0; i < plane.size(); i += row_len) {
        out.push_back(0xEE);
        out.insert(out.end(), plane.begin() + ptrdiff_t(i), plane.begin() + ptrdiff_t(i + row_len));
    }
    return out;
}

TEST(QpxDecoder, LegacyLayouts) {
    const uint32_t w = 6, h = 4;
    Bytes grey, rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            grey.push_back(uint8_t(60 + 3 * x + 5 * y));
            rgb.insert(rgb.end(), {uint8_t(100 + x), uint8_t(90 + 2 * y), uint8_t(80 + x + y)});
        }
    const Bytes grey_res = legacy_filter(grey, w, h), rgb_res = legacy_filter(rgb, 3 * w, h);
    Bytes grey_extra = grey;
    grey_extra.push_back(1);
    Bytes qpxi_extra = grey_res;
    qpxi_extra.insert(qpxi_extra.end(), 10, 0);  // neither n nor n + H: the first n bytes

    struct Case {
        const char* name;
        Bytes file;
        Bytes bgra;
    };
    const Case cases[] = {
        {"vrw grey filtered with lead bytes",
         legacy_vrw_file(0x01, w, h, zlib_of(with_lead_bytes(grey_res, w))), bgra_of_grey(grey)},
        {"vrw rgb filtered", legacy_vrw_file(0x01, w, h, zlib_of(rgb_res)), bgra_of(rgb)},
        {"vrw rgb filtered with lead bytes",
         legacy_vrw_file(0x03, w, h, zlib_of(with_lead_bytes(rgb_res, 3 * w))), bgra_of(rgb)},
        {"vrw rgb raw", legacy_vrw_file(0x02, w, h, zlib_of(rgb)), bgra_of(rgb)},
        {"vrw grey raw", legacy_vrw_file(0x02, w, h, zlib_of(grey)), bgra_of_grey(grey)},
        {"vrw grey raw, one byte more", legacy_vrw_file(0x02, w, h, zlib_of(grey_extra)), bgra_of_grey(grey)},
        {"qpxi with lead bytes", qpxi_file(w, h, zlib_of(with_lead_bytes(grey_res, w))), bgra_of_grey(grey)},
        {"qpxi", qpxi_file(w, h, zlib_of(grey_res)), bgra_of_grey(grey)},
        {"qpxi longer payload", qpxi_file(w, h, zlib_of(qpxi_extra)), bgra_of_grey(grey)},
    };
    for (const Case& c : cases) {
        auto r = decode_file_bgra(c.file);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->width, w);
        EXPECT_EQ(r->height, h);
        EXPECT_EQ(r->pixels, c.bgra) << c.name;
    }
}

TEST(QpxDecoder, UnfilterPlaneClampsAndPredicts) {
    // One row: every byte after the first is predicted by its left neighbour.
    EXPECT_EQ(unfilter_plane(bytes_of({100, 0x80, 5, 0x7F}), 4, 1), bytes_of({100, 0, 5, 132}));
    EXPECT_EQ(unfilter_plane(bytes_of({100, 100, 0x7F}), 3, 1), bytes_of({100, 200, 255}));
    // Two rows: the first byte of a row from above; then Paeth (a = 10, b = 50, c = 40 picks b).
    EXPECT_EQ(unfilter_plane(bytes_of({40, 10, 0, 0}), 2, 2), bytes_of({40, 50, 40, 50}));
    // Only row_length × rows bytes are read.
    EXPECT_EQ(unfilter_plane(bytes_of({1, 2, 3, 4, 5}), 2, 2).size(), 4u);
}

// ---- Striped files --------------------------------------------------------------------------------------

// Both of the viewer's striped readers: the whole file, and the preview's every third row and column.
TEST(QpxDecoder, StripedFilesDecodeEveryRow) {
    // One stripe, a stripe boundary, three stripes, and sides far over 256.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {257, 10}, {300, 600}, {6000, 257}, {3, 700}};
    for (const auto& [w, h] : sizes) {
        const Bytes file = test::striped_file(w, h, pattern);
        auto r = decode_file_bgra(file);
        ASSERT_TRUE(r) << w << "x" << h << ": " << r.error().text();
        EXPECT_EQ(r->width, w);
        EXPECT_EQ(r->height, h);
        EXPECT_EQ(r->pixels, bgra_of(test::rgb_pixels(w, h, pattern))) << w << "x" << h;

        const uint32_t d = 3, pw = (w + d - 1) / d, ph = (h + d - 1) / d;
        auto p = decode_striped_preview(file, w, h, d);
        ASSERT_TRUE(p) << w << "x" << h << ": " << p.error();
        EXPECT_EQ(p->pixels, test::rgba_of(test::rgb_pixels(
                                 pw, ph, [](uint32_t x, uint32_t y) { return pattern(x * 3, y * 3); })))
            << w << "x" << h;
    }
}

// A directory whose entries hold more rows than the picture is refused by both readers before any stripe
// is inflated: the stripes' bytes are no zlib at all, so an inflate would fail with another text.
TEST(QpxDecoder, StripesOfMoreRowsThanThePictureAreRefusedBeforeInflating) {
    struct Case {
        const char* name;
        uint32_t w, h;
        std::vector<StripeDirEntry> entries;
        const char* error;  // after each reader's prefix
    };
    const uint32_t data_at = 22 + 14 * 100 + 2;  // after a directory of 100 entries
    auto entries = [](size_t n, StripeDirEntry e) { return std::vector<StripeDirEntry>(n, e); };
    // Rows per stripe 1, as in the hostile file; the data no zlib stream.
    auto striped = [](uint32_t w, uint32_t h, const std::vector<StripeDirEntry>& dir, size_t data) {
        Bytes f = support::striped_stream(w, h, dir, Bytes(data, 0xFF));
        f[20] = 0, f[21] = 1;
        return f;
    };
    const Case cases[] = {
        // The hostile file: rows per stripe 1, 100 entries of 65535 rows each over the same bytes.
        {"100 entries of 65535 rows", 2000, 2000, entries(100, {data_at, 12000, 0, 65535}),
         "the stripes hold 6553500 rows, the picture 2000"},
        {"one row more than the picture",
         40,
         30,
         {{data_at, 100, 0, 15}, {data_at, 100, 15, 16}},
         "the stripes hold 31 rows, the picture 30"},
        // As many rows as the picture, though they overlap: read, and the bytes are no zlib.
        {"as many rows as the picture",
         40,
         30,
         {{data_at, 100, 0, 15}, {data_at, 100, 0, 15}},
         "zlib: incorrect header check"},
    };
    for (const Case& c : cases) {
        const Bytes file = striped(c.w, c.h, c.entries, 12000);
        const bool refused = std::string_view(c.error).starts_with("the stripes");
        EXPECT_EQ(decode_file_bgra(file).error().text(),
                  (refused ? "Stripe: " : "Stripe decode: ") + std::string(c.error))
            << c.name;
        EXPECT_EQ(decode_striped_preview(file, c.w, c.h, 4).error(), "StripePreview: " + std::string(c.error))
            << c.name;
    }

    // The viewer's readers, each with its own prefix; over the pixel budget the preview samples.
    const Bytes within = striped(2000, 2000, cases[0].entries, 12000);
    std::ostringstream log;
    EXPECT_EQ(load_preview_bytes(within, log).error(),
              "QPX: Stripe: the stripes hold 6553500 rows, the picture 2000");
    EXPECT_EQ(decode_full_rgba(within, log).error(),
              "QPX 全分辨率: Stripe: the stripes hold 6553500 rows, the picture 2000");
    const Bytes over = striped(4000, 2500, entries(100, {data_at, 30000, 0, 65535}), 30000);
    EXPECT_EQ(load_preview_bytes(over, log).error(),
              "StripePreview: the stripes hold 6553500 rows, the picture 2500");
}

// Both readers read the stripes up to the last one with a row in the picture: a stripe after it, whose
// data is no zlib at all, is not read; the rows no stripe covers stay 0.
TEST(QpxDecoder, StripesAfterTheLastInThePictureAreNotRead) {
    const uint32_t w = 4, h = 4;
    Bytes diffs(size_t(w) * 3 * 3, 0);
    std::fill_n(diffs.begin(), w * 3, 10);  // rows 0 to 2 of (10, 10, 10)
    const Bytes rows = zlib_of(diffs);
    const uint32_t data_at = 22 + 14 * 2 + 2;
    const uint32_t junk_at = data_at + uint32_t(rows.size());
    const std::vector<StripeDirEntry> dir = {{data_at, uint32_t(rows.size()), 0, 3}, {junk_at, 3, 7, 1}};
    const Bytes file = support::striped_stream(w, h, dir, support::cat(rows, Bytes(3, 0xFF)));
    Bytes want(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < size_t(w) * 3; ++i) {
        std::fill_n(want.begin() + 4 * i, 3, 10);
        want[4 * i + 3] = 255;
    }
    auto whole = decode_file_bgra(file);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->pixels, want);
    auto preview = decode_striped_preview(file, w, h, 1);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->pixels, want);
}

// The memory both readers check before they start holds the largest stripe (inflated with its one byte
// more, beside the row above it and the row kept for the next stripe) and the directory, whatever rows
// per stripe the header names.
TEST(QpxDecoder, StripedReadersCountTheLargestStripe) {
    const uint32_t w = 300, h = 600;  // stripes of 256, 256 and 88 rows
    Bytes file = test::striped_file(w, h, pattern);
    file[20] = 0, file[21] = 1;  // rows per stripe: 1
    const uint64_t stripe = uint64_t(w) * 3 * 256 + 1 + 2 * uint64_t(w) * 3 + 3 * sizeof(StripeDirEntry);
    const uint64_t whole = uint64_t(w) * h * 4 + file.size() + stripe;
    EXPECT_TRUE(decode_file_bgra(file, {MemoryBudget{whole}}));
    EXPECT_EQ(decode_file_bgra(file, {MemoryBudget{whole - 1}}).error().text(),
              strf("Not enough memory: 300x600 needs {} bytes, {} available", whole, whole - 1));
    const uint64_t preview = uint64_t(150) * 300 * 4 + file.size() + stripe;  // d = 2
    EXPECT_TRUE(decode_striped_preview(file, w, h, 2, MemoryBudget{preview}));
    EXPECT_EQ(
        decode_striped_preview(file, w, h, 2, MemoryBudget{preview - 1}).error(),
        strf("StripePreview: Not enough memory: 150x300 needs {} bytes, {} available", preview, preview - 1));
}

// ---- Every stream the codec writes ----------------------------------------------------------------------

TEST(QpxDecoder, EveryStreamTheCodecWritesCanBeViewed) {
    const std::vector<support::TestImage> images = {
        support::make_solid(33, 17, 9, 8, 7),      support::make_repeating_rows(40, 30, 3),
        support::make_ramp(64, 20, true, 10, 200), support::make_noise(45, 31, 1),
        support::make_few_colors(50, 40, 20, 2),   support::make_photo_like(96, 64, 4),
        support::make_screen_like(80, 60, 5),      support::make_tiled_colors(64, 64, 6, 6),
        support::make_soft_grey(64, 64, 6),        support::make_flat_blocks(48, 40, 7),
        support::make_solid(1, 50, 1, 2, 3),
    };
    const EncodePreset presets[] = {EncodePreset::lossless_only(), EncodePreset::turbo(),
                                    EncodePreset::fast(),          EncodePreset::balanced(),
                                    EncodePreset::max(),           EncodePreset::lossy_dct(80)};
    std::set<uint8_t> kinds;
    for (const support::TestImage& img : images)
        for (const EncodePreset& p : presets) {
            auto enc = encode_image(img.pixels, img.width, img.height, p);
            ASSERT_TRUE(enc) << img.name;
            const Bytes& s = enc->data;
            kinds.insert(s[4] < 0x80 ? uint8_t(s[5]) : s[4]);
            auto size = probe_qpx_header(s);
            ASSERT_TRUE(size) << img.name << ": " << size.error().text();
            EXPECT_EQ(*size, (QpxSize{img.width, img.height})) << img.name << " " << describe_preset(p);
            auto dec = decode_image(s);
            ASSERT_TRUE(dec);
            auto r = decode_file_bgra(s);
            ASSERT_TRUE(r) << img.name << " " << describe_preset(p) << ": " << r.error().text();
            EXPECT_EQ(r->pixels, bgra_of(dec->pixels)) << img.name << " " << describe_preset(p);
        }
    // The streams above include compact markers above 0x92 and palette containers.
    EXPECT_TRUE(std::any_of(kinds.begin(), kinds.end(), [](uint8_t k) { return k >= 0x93 && k <= 0x9B; }));
    EXPECT_TRUE(kinds.count(0x20));
}

}  // namespace
}  // namespace qpx::app

// Streams that describe every pixel in a few bytes (qpx_formula.h): each kind's preview over the pixel
// budget is its whole decode sampled, and at its largest claim it previews within a budget a little
// above the preview's size; a stream is read as a formula only where its reader gives exactly the
// formula's pixels.
#include "image_files/qpx_formula.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <sstream>
#include <string_view>
#include <tuple>

#include "fixtures.h"
#include "image_files/full_decode.h"
#include "image_files/preview_loader.h"
#include "image_files/qpx_file.h"
#include "qpx/strf.h"
#include "stream_builders.h"

namespace qpx::app {
namespace {

using test::container_file;
using Rgb = std::array<uint8_t, 3>;

test::Logged load(const Bytes& file, const MemoryBudget& budget = {}) {
    return test::logged([&](std::ostream& log) { return load_preview_bytes(file, log, budget); });
}

void put_be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put_le32(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Streams ------------------------------------------------------------------------------------------

// A compact stream: marker, width and height big-endian, then `rest`.
Bytes compact_stream(uint8_t marker, uint32_t w, uint32_t h, const Bytes& rest) {
    return cat({'V', 'R', 'W', 0, marker, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)}, rest);
}

constexpr uint32_t kStateLow = 1u << 23;  // the least state of the encoder's blocks

// A rANS block claiming `count` symbols with the given symbols and cumulative table, no
// renormalisation bytes and the given state.
Bytes rans_block(uint32_t count, const std::vector<uint8_t>& symbols, const std::vector<uint32_t>& cumul,
                 uint32_t state = kStateLow) {
    Bytes b{'A'};
    put_be32(b, count);
    b.push_back(uint8_t(symbols.size() >> 8));
    b.push_back(uint8_t(symbols.size()));
    b.insert(b.end(), symbols.begin(), symbols.end());
    for (uint32_t c : cumul) put_be32(b, c);
    put_be32(b, state);
    return b;
}

// A 20-byte rANS block that codes `count` bytes of value v: one symbol owning the whole table. Its state
// never changes, so any state codes them.
Bytes one_value_block(uint8_t v, uint64_t count, uint32_t state = kStateLow) {
    return rans_block(uint32_t(count), {v}, {0, 4096}, state);
}

// The 'a' form of a block whose every symbol is 'R', of `count` symbols.
Bytes run_length_block(uint32_t count, uint8_t symbol = 'R', uint32_t state = kStateLow) {
    return cat({'a'}, rans_block(count, {symbol}, {0, 4096}, state));
}

// The 'R' run-length stream of n bytes of v, in runs of 82.
Bytes run_length_stream(uint8_t v, uint32_t n) {
    Bytes b{'R'};
    put_le32(b, n);
    for (uint32_t left = n; left > 0; left -= std::min<uint32_t>(left, 82)) {
        b.push_back(v);
        b.push_back(uint8_t(std::min<uint32_t>(left, 82)));
    }
    return b;
}

// The bytes the 'a' form of an all-'R' block decodes to: 0x52525252 bytes of 'R'.
constexpr uint64_t kRunLengthPlane = 0x52525252;
// The fewest symbols that hold its runs of 82: the 5-byte head and a pair per run.
constexpr uint32_t kRunLengthSymbols = 5 + 2 * uint32_t(kRunLengthPlane / 82);

// Hybrid streams: the marked blocks are every p-th block column of every q-th block row (sparser on
// large claims, so that their corrections stay short), and byte i of a stream's corrections is
// correction(i, salt).
struct Marks {
    uint64_t p, q;
};
Marks marks_of(uint32_t w) {
    return w > 16384 ? Marks{64, 4} : Marks{3, 2};
}
uint64_t ceil8(uint64_t v) {
    return (v + 7) / 8;
}
uint64_t ceil_by(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}
uint64_t blocks_marked(uint32_t w, uint32_t h) {
    const Marks m = marks_of(w);
    return ceil_by(ceil8(w), m.p) * ceil_by(ceil8(h), m.q);
}
uint8_t correction(uint64_t i, int salt) {
    return uint8_t(i * 7 + (i >> 9) + 61 * uint64_t(salt));
}

// What follows a Hybrid stream's bitmap: its corrections whole (192 bytes a marked block), with 1000
// bytes more, 100 bytes short (the last pixel's blue uncorrected), cut short of the zlib stream's end,
// with a wrong checksum, or nothing.
enum class Tail { Whole, Longer, Shorter, Cut, BadChecksum, None };

uint64_t tail_bytes(Tail t, uint64_t marked) {
    return t == Tail::Longer ? marked * 192 + 1000 : t == Tail::Shorter ? marked * 192 - 100 : marked * 192;
}
// The corrections bytes the Hybrid reader applies.
uint64_t applied_bytes(Tail t, uint64_t marked) {
    if (t == Tail::Cut || t == Tail::BadChecksum || t == Tail::None) return 0;
    return std::min(tail_bytes(t, marked), marked * 192);
}

Bytes hybrid_stream(uint32_t w, uint32_t h, const Bytes& embedded, int salt, Tail tail) {
    Bytes s = compact_stream(0xFC, w, h, {});
    put_le32(s, uint32_t(embedded.size()));
    s = cat(s, embedded);
    const Marks m = marks_of(w);
    const uint64_t bw = ceil8(w), bh = ceil8(h);
    Bytes bits(size_t(ceil8(bw * bh)), 0);
    for (uint64_t by = 0; by < bh; by += m.q)
        for (uint64_t bx = 0; bx < bw; bx += m.p)
            bits[size_t((by * bw + bx) / 8)] |= uint8_t(1 << (by * bw + bx) % 8);
    s = cat(s, bits);
    if (tail == Tail::None) return s;
    Bytes z =
        test::zlib_generated(tail_bytes(tail, blocks_marked(w, h)), [&](uint64_t at, std::span<uint8_t> out) {
            for (size_t k = 0; k < out.size(); ++k) out[k] = correction(at + k, salt);
        });
    if (tail == Tail::Cut) z.resize(z.size() - 4);
    if (tail == Tail::BadChecksum) z.back() ^= 1;
    return cat(s, z);
}

// Pixel (x, y) of a Hybrid stream of w × h around a picture whose pixel there is p.
Rgb hybrid_pixel(Rgb p, uint64_t x, uint64_t y, uint32_t w, uint32_t h, int salt, Tail tail) {
    const Marks m = marks_of(w);
    const uint64_t bx = x / 8, by = y / 8;
    if (bx % m.p != 0 || by % m.q != 0) return p;
    const uint64_t rank = ceil_by(by, m.q) * ceil_by(ceil8(w), m.p) + ceil_by(bx, m.p);
    const uint64_t first = rank * 192 + ((y % 8) * 8 + x % 8) * 3,
                   applied = applied_bytes(tail, blocks_marked(w, h));
    for (uint64_t c = 0; c < 3; ++c)
        if (first + c < applied)
            p[c] = uint8_t(std::clamp(int(p[c]) + correction(first + c, salt) - 128, 0, 255));
    return p;
}

// Pixel (x, y) of a w-wide plane of n bytes of v, then zeros, under a compact marker's transform.
Rgb plane_pixel(uint8_t marker, uint8_t v, uint64_t n, uint64_t x, uint64_t y, uint32_t w) {
    if (marker >= 0x83) return {128, 128, 128};
    const uint64_t first = (y * w + x) * 3;
    Rgb p{};
    for (uint64_t c = 0; c < 3; ++c)
        p[c] = first + c < n ? (marker == 0x81 ? uint8_t((x + y + 1) * v) : v) : 0;
    if (marker == 0x82 && first + 3 <= n) p[1] = p[2] = uint8_t(std::clamp(int(v) + int(int8_t(v)), 0, 255));
    return p;
}

// A channel of the ramp from a to b over n positions, rounded half up in whole numbers.
uint8_t ramp_of(int a, int b, uint64_t i, uint64_t n) {
    const int64_t m = int64_t(n) - 1;
    return uint8_t((int64_t(2 * (b - a)) * int64_t(i) + 2 * a * m + m) / (2 * m));
}

// ---- Every kind -----------------------------------------------------------------------------------------

struct FormulaCase {
    const char* name;
    PreviewSize largest;  // the largest picture the stream can claim
    std::function<Bytes(uint32_t w, uint32_t h)> stream;
    std::function<Rgb(uint64_t x, uint64_t y, uint32_t w, uint32_t h)> pixel;  // of a w × h claim
    bool small = true;  // also a formula at 4000 × 2200, where the whole decode is cheap
};

constexpr PreviewSize kLargestCompact{65535, 65535};
constexpr PreviewSize kLargestCompactPlane{65535, 21845};  // W × H × 3 within the block's 32-bit count
constexpr PreviewSize kLargestContainerPlane{65536, 21845};

Rgb solid(uint64_t, uint64_t, uint32_t, uint32_t) {
    return {100, 150, 200};
}
Rgb ramp_down(uint64_t, uint64_t y, uint32_t, uint32_t h) {
    return {ramp_of(3, 250, y, h), ramp_of(200, 1, y, h), ramp_of(77, 128, y, h)};
}

const std::vector<FormulaCase>& formula_cases() {
    static const std::vector<FormulaCase> cases = {
        {"solid", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x8F, w, h, {100, 150, 200});
         },
         solid},
        {"repeat row", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x87, w, h, {3, 3, 10, 20, 30, 40, 50, 60, 70, 80, 90});
         },
         [](uint64_t, uint64_t y, uint32_t, uint32_t) {
             const Rgb colours[] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
             return colours[y % 3];
         }},
        {"repeat row, period 0 read as 1", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x87, w, h, {0, 1, 5, 6, 7});
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{5, 6, 7};
         }},
        {"ramp along the rows", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x88, w, h, {0, 1, 0, 100, 250, 255, 0, 10});
         },
         [](uint64_t x, uint64_t, uint32_t w, uint32_t) {
             return Rgb{ramp_of(0, 255, x, w), ramp_of(100, 0, x, w), ramp_of(250, 10, x, w)};
         }},
        {"ramp down the columns", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x88, w, h, {0, 2, 3, 200, 77, 250, 1, 128});
         },
         ramp_down},
        {"container, one-value plane", kLargestContainerPlane,
         [](uint32_t w, uint32_t h) {
             return container_file(0x80, w, h, 20, one_value_block(0x5A, uint64_t(w) * h * 3));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{0x5A, 0x5A, 0x5A};
         }},
        {"raw, one-value plane", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x80, w, h, one_value_block(0x5A, uint64_t(w) * h * 3));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{0x5A, 0x5A, 0x5A};
         }},
        {"left deltas, one-value plane", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x81, w, h, one_value_block(7, uint64_t(w) * h * 3));
         },
         [](uint64_t x, uint64_t y, uint32_t, uint32_t) {
             const uint8_t c = uint8_t((x + y + 1) * 7);
             return Rgb{c, c, c};
         }},
        {"colour differences, one-value plane",  // G and B: 200 + (200 - 256)
         kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x82, w, h, one_value_block(200, uint64_t(w) * h * 3));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{200, 144, 144};
         }},
        {"grey, one-value plane", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x84, w, h, one_value_block(9, uint64_t(w) * h * 3));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{128, 128, 128};
         }},
        // States below the encoder's least: the state of a block of one owner never changes.
        {"container, one-value plane at state 0", kLargestContainerPlane,
         [](uint32_t w, uint32_t h) {
             return container_file(0x80, w, h, 20, one_value_block(0x5A, uint64_t(w) * h * 3, 0));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{0x5A, 0x5A, 0x5A};
         }},
        {"raw, one-value plane at state 2^23 - 1", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x80, w, h, one_value_block(0x5A, uint64_t(w) * h * 3, kStateLow - 1));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{0x5A, 0x5A, 0x5A};
         }},
        {"left deltas, one-value plane at state 0", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x81, w, h, one_value_block(7, uint64_t(w) * h * 3, 0));
         },
         [](uint64_t x, uint64_t y, uint32_t, uint32_t) {
             const uint8_t c = uint8_t((x + y + 1) * 7);
             return Rgb{c, c, c};
         }},
        // The block's list names other symbols, with no slots: every slot still belongs to one symbol.
        {"container, one owner beside a symbol of frequency 0", kLargestContainerPlane,
         [](uint32_t w, uint32_t h) {
             const Bytes block = rans_block(uint32_t(uint64_t(w) * h * 3), {0x5A, 0x77}, {0, 4096, 4096});
             return container_file(0x80, w, h, uint32_t(block.size()), block);
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{0x5A, 0x5A, 0x5A};
         }},
        {"raw, one owner after symbols of frequency 0", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x80, w, h,
                                   rans_block(uint32_t(uint64_t(w) * h * 3), {1, 2, 0x5A}, {0, 0, 0, 4096}));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{0x5A, 0x5A, 0x5A};
         }},
        // The 'a' form of a block of 'R': 0x52525252 bytes of 'R', then zeros (460 megapixels and more).
        // The viewer takes up to 255 bytes from each pair of its symbols: the counts are large.
        {"raw, run-length plane", kLargestCompact,
         [](uint32_t w, uint32_t h) { return compact_stream(0x80, w, h, run_length_block(0xFFFFFFFF)); },
         [](uint64_t x, uint64_t y, uint32_t w, uint32_t) {
             return plane_pixel(0x80, 'R', kRunLengthPlane, x, y, w);
         },
         false},
        {"left deltas, run-length plane", kLargestCompact,
         [](uint32_t w, uint32_t h) { return compact_stream(0x81, w, h, run_length_block(0xFFFFFFF0)); },
         [](uint64_t x, uint64_t y, uint32_t w, uint32_t) {
             return plane_pixel(0x81, 'R', kRunLengthPlane, x, y, w);
         },
         false},
        {"colour differences, run-length plane", kLargestCompact,
         [](uint32_t w, uint32_t h) { return compact_stream(0x82, w, h, run_length_block(0xFFFFFFFF)); },
         [](uint64_t x, uint64_t y, uint32_t w, uint32_t) {
             return plane_pixel(0x82, 'R', kRunLengthPlane, x, y, w);
         },
         false},
        {"grey, run-length plane", kLargestCompact,
         [](uint32_t w, uint32_t h) { return compact_stream(0x85, w, h, run_length_block(0x80000000)); },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{128, 128, 128};
         },
         false},
        {"raw, run-length plane at state 0", kLargestCompact,
         [](uint32_t w, uint32_t h) { return compact_stream(0x80, w, h, run_length_block(0xFFFFFFFF, 'R', 0)); },
         [](uint64_t x, uint64_t y, uint32_t w, uint32_t) {
             return plane_pixel(0x80, 'R', kRunLengthPlane, x, y, w);
         },
         false},
        {"grey, run-length plane at state 2^23 - 1", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return compact_stream(0x85, w, h, run_length_block(0x80000000, 'R', kStateLow - 1));
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{128, 128, 128};
         },
         false},
        // Hybrid streams: the embedded formula with the corrections of its marked blocks.
        {"Hybrid around solid, corrections longer than its blocks", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return hybrid_stream(w, h, compact_stream(0x8F, w, h, {100, 150, 200}), 0, Tail::Longer);
         },
         [](uint64_t x, uint64_t y, uint32_t w, uint32_t h) {
             return hybrid_pixel(solid(x, y, w, h), x, y, w, h, 0, Tail::Longer);
         }},
        {"Hybrid around Hybrid around left deltas, the outer corrections short", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             const Bytes plane = compact_stream(0x81, w, h, one_value_block(7, uint64_t(w) * h * 3));
             return hybrid_stream(w, h, hybrid_stream(w, h, plane, 1, Tail::Whole), 2, Tail::Shorter);
         },
         [](uint64_t x, uint64_t y, uint32_t w, uint32_t h) {
             const uint8_t c = uint8_t((x + y + 1) * 7);
             const Rgb inner = hybrid_pixel({c, c, c}, x, y, w, h, 1, Tail::Whole);
             return hybrid_pixel(inner, x, y, w, h, 2, Tail::Shorter);
         }},
        {"Hybrid around a container plane, corrections cut short", kLargestCompactPlane,
         [](uint32_t w, uint32_t h) {
             const Bytes plane = container_file(0x80, w, h, 20, one_value_block(0x5A, uint64_t(w) * h * 3));
             return hybrid_stream(w, h, plane, 3, Tail::Cut);
         },
         [](uint64_t, uint64_t, uint32_t, uint32_t) {
             return Rgb{0x5A, 0x5A, 0x5A};
         }},
        {"Hybrid around a ramp, corrections failing their checksum", kLargestCompact,
         [](uint32_t w, uint32_t h) {
             return hybrid_stream(w, h, compact_stream(0x88, w, h, {0, 2, 3, 200, 77, 250, 1, 128}), 4,
                                  Tail::BadChecksum);
         },
         ramp_down},
    };
    return cases;
}

// The preview of a picture over the pixel budget: its whole decode sampled, byte for byte (target pixel
// (j, k) from (j × d, k × d), target pixels past the picture's sampled columns 0), or the decode's error.
// Returns the preview's log.
std::string expect_sampled_whole_decode(const Bytes& file, const std::string& name) {
    auto r = load(file);
    auto whole = decode_file_bgra(file);
    if (!whole) {
        if (r.result)
            ADD_FAILURE() << name << ": previewed, and the whole decode fails: " << whole.error().text();
        else
            EXPECT_EQ(r.result.error(), "QPX: " + whole.error().text()) << name;
        return r.log;
    }
    EXPECT_TRUE(r.result) << name << ": " << r.result.error();
    const uint32_t w = whole->width, h = whole->height, d = sampling_step(w, h);
    const PreviewSize t = sampled_target(w, h, d);
    if (!r.result || r.result->width != t.width || r.result->height != t.height) {
        ADD_FAILURE() << name << ": not the sampled target's size";
        return r.log;
    }
    Bytes want(size_t(t.width) * t.height * 4, 0);
    for (uint32_t k = 0; k < t.height && uint64_t(k) * d < h; ++k)
        for (uint32_t j = 0; j < t.width && uint64_t(j) * d < w; ++j) {
            const uint8_t* p = &whole->pixels[(uint64_t(k) * d * w + uint64_t(j) * d) * 4];
            uint8_t* o = &want[(size_t(k) * t.width + j) * 4];
            o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
        }
    EXPECT_TRUE(r.result->pixels == want) << name << " " << w << "x" << h;
    return r.log;
}

const FormulaCase& named(std::string_view name) {
    const auto& cases = formula_cases();
    return *std::find_if(cases.begin(), cases.end(), [&](const FormulaCase& c) { return c.name == name; });
}

TEST(PreviewQpx, StreamsThatDescribeEveryPixelPreviewAsTheirWholeDecodeSampled) {
    // Every kind just over the budget; two of them also narrow and tall, where the target is wider than
    // the sampled columns.
    std::vector<std::tuple<const FormulaCase*, uint32_t, uint32_t>> runs;
    for (const FormulaCase& c : formula_cases())
        if (c.small) runs.emplace_back(&c, 4000, 2200);
    runs.emplace_back(&named("ramp along the rows"), 300, 40000);
    runs.emplace_back(&named("left deltas, one-value plane"), 300, 40000);
    for (const auto& [kind, w, h] : runs) {
        const Bytes file = kind->stream(w, h);
        ASSERT_TRUE(QpxFormula::read(file)) << kind->name;
        const PreviewSize t = sampled_target(w, h, sampling_step(w, h));
        EXPECT_EQ(expect_sampled_whole_decode(file, kind->name),
                  strf("[image_loader] QPX 超大 {}x{} -> stride {}x{} 降采样\n", w, h, t.width, t.height));
    }
}

// At its largest claim (up to 65535 × 65535, 12.9 GB of RGB) each previews within a budget of its
// preview and 4 MiB, with the right pixels; the full resolution keeps its budget check. A stream its
// reader refuses is refused as before.
TEST(PreviewQpx, StreamsThatDescribeEveryPixelPreviewAtThePreviewsSize) {
    for (const FormulaCase& c : formula_cases()) {
        const auto [w, h] = c.largest;
        const uint32_t d = sampling_step(w, h);
        const PreviewSize t = sampled_target(w, h, d);
        const MemoryBudget budget{uint64_t(t.width) * t.height * 4 + (uint64_t(4) << 20)};
        const Bytes file = c.stream(w, h);
        auto r = load(file, budget);
        ASSERT_TRUE(r.result) << c.name << ": " << r.result.error();
        ASSERT_EQ(r.result->width, t.width) << c.name;
        ASSERT_EQ(r.result->height, t.height) << c.name;
        size_t wrong = 0;
        for (uint32_t k = 0; k < t.height; ++k) {
            const uint8_t* row = &r.result->pixels[size_t(k) * t.width * 4];
            for (uint32_t j = 0; j < t.width; ++j, row += 4) {
                const Rgb want = c.pixel(uint64_t(j) * d, uint64_t(k) * d, w, h);
                wrong += row[0] != want[0] || row[1] != want[1] || row[2] != want[2] || row[3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.name;
    }

    const MemoryBudget budget{uint64_t(64) << 20};
    const Bytes solid = named("solid").stream(30000, 30000);
    EXPECT_EQ(solid.size(), 12u);
    std::ostringstream log;
    EXPECT_EQ(decode_full_rgba(solid, log, budget).error(),
              "QPX 全分辨率: Not enough memory: 30000x30000 needs 6300000000 bytes, 67108864 available");
    // A stream its reader refuses is refused as before, given the memory for the whole decode (which is
    // checked first).
    const MemoryBudget whole_decode{uint64_t(8) << 30};
    EXPECT_EQ(load(compact_stream(0x88, 30000, 30000, {0, 3, 1, 2, 3, 4, 5, 6}), whole_decode).result.error(),
              "QPX: Unknown LinearGrad2D direction: 3");
    EXPECT_EQ(load(compact_stream(0x87, 30000, 30000, {3, 2, 1, 2, 3, 4, 5, 6}), whole_decode).result.error(),
              "QPX: RepeatRow: row 2 needs colour 2, stream holds 2");
}

// The run-length plane's rule against the codec's reader, on pictures small enough to decode whole: a
// compact stream whose 'R' payload gives the same kind of run (n bytes of v, then the reader's zero
// padding) decodes under each marker's transform to the pixels of the formula's plane: runs that end
// inside a pixel and inside a row, an empty run and a whole plane.
TEST(QpxFormula, APlaneIsItsRunUnderTheMarkersTransform) {
    const uint32_t w = 37, h = 29;  // rows of 111 bytes, 3219 bytes in all
    for (uint8_t marker : {0x80, 0x81, 0x82, 0x83, 0x86})
        for (uint8_t v : {uint8_t('R'), uint8_t(200)})
            for (uint32_t n : {0u, 1939u, 1940u, 3218u, 3219u}) {
                const std::string name = strf("marker 0x{:02X}, {} bytes of {}", marker, n, v);
                auto whole = decode_image(compact_stream(marker, w, h, run_length_stream(v, n)));
                ASSERT_TRUE(whole) << name << ": " << whole.error();
                const auto plane = QpxFormula::compact_plane(marker, w, h, v, n);
                ASSERT_TRUE(plane) << name;
                size_t wrong = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint8_t* p = &whole->pixels[(size_t(y) * w + x) * 3];
                        wrong += plane->rgb_at(x, y) != Rgb{p[0], p[1], p[2]};
                        wrong += plane->rgb_at(x, y) != plane_pixel(marker, v, n, x, y, w);
                    }
                EXPECT_EQ(wrong, 0u) << name;
            }
    EXPECT_FALSE(QpxFormula::compact_plane(0x87, w, h, 1, 3));
    EXPECT_FALSE(QpxFormula::compact_plane(0x80, w, h, 1, 3220));
}

Bytes nested_hybrid(int levels, const Bytes& inner, uint32_t w, uint32_t h) {
    Bytes s = inner;
    for (int k = 0; k < levels; ++k) s = hybrid_stream(w, h, s, k, Tail::None);
    return s;
}

// Read as a formula exactly where the reader gives the formula's pixels. The cheap ones also preview
// as their whole decode sampled, or fail as it does.
TEST(QpxFormula, ReadWhereTheReaderGivesExactlyItsPixels) {
    const uint32_t w = 65535, h = 7025;  // 460,383,375 pixels: the run-length plane fits
    const uint32_t sw = 4000, sh = 2200, plane = sw * sh * 3;
    const Bytes solid = compact_stream(0x8F, sw, sh, {1, 2, 3});
    const Bytes filtered = container_file(0x81, sw, sh, 20, one_value_block(9, plane));
    Bytes cut = nested_hybrid(1, solid, sw, sh);
    cut.resize(13 + 12 + 100);
    const struct {
        const char* name;
        Bytes stream;
        bool formula;
        bool cheap = true;
    } cases[] = {
        {"run-length plane, the fewest symbols",
         compact_stream(0x80, w, h, run_length_block(kRunLengthSymbols)), true, false},
        {"run-length plane, a symbol short of the last run",
         compact_stream(0x80, w, h, run_length_block(kRunLengthSymbols - 1)), false, false},
        {"run-length plane, more symbols than 5 + 2 × the plane",
         compact_stream(0x80, w, h, run_length_block(0xFFFFFFFF)), false, false},
        {"run-length plane longer than the picture",
         compact_stream(0x80, w, h - 1, run_length_block(kRunLengthSymbols)), false, false},
        {"'a' block of another symbol", compact_stream(0x80, w, h, run_length_block(kRunLengthSymbols, 'S')),
         false, false},
        {"one owner of frequency 4095 (C = [1, 4096])",
         compact_stream(0x80, sw, sh, rans_block(plane, {9}, {1, 4096})), false},
        {"container, one owner of frequency 4095",
         container_file(0x80, sw, sh, 20, rans_block(plane, {9}, {1, 4096})), false},
        {"two owners of 2048", compact_stream(0x80, sw, sh, rans_block(plane, {9, 10}, {0, 2048, 4096})),
         false},
        {"a block claiming a byte more than the plane",
         compact_stream(0x80, sw, sh, one_value_block(9, plane + 1)), false},
        {"container, a block a byte short of the plane",
         container_file(0x80, sw, sh, 20, one_value_block(9, plane - 1)), false},
        {"container of flags 0", container_file(0x00, sw, sh, 20, one_value_block(9, plane)), true},
        {"container, a block at state 0", container_file(0x80, sw, sh, 20, one_value_block(9, plane, 0)), true},
        {"two owners of 2048 at state 0",
         compact_stream(0x80, sw, sh, rans_block(plane, {9, 10}, {0, 2048, 4096}, 0)), false},
        {"Hybrid 8 deep", nested_hybrid(8, solid, sw, sh), true},
        {"Hybrid 9 deep", nested_hybrid(9, solid, sw, sh), false},
        {"Hybrid around a picture of another size", hybrid_stream(sw, sh + 1, solid, 0, Tail::None), false},
        {"Hybrid whose bitmap runs past the stream", cut, false},
        {"Hybrid around a container of a row filter", hybrid_stream(sw, sh, filtered, 0, Tail::None), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QpxFormula::read(c.stream).has_value(), c.formula) << c.name;
        if (c.cheap) expect_sampled_whole_decode(c.stream, c.name);
    }
}

// A zlib stream of one block of fixed codes: a literal, then a match whose distance code is 30, which
// deflate leaves undefined and zlib refuses.
Bytes undefined_distance_stream() {
    Bytes out{0x78, 0x01};
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int n) {
        acc |= v << bits;
        for (bits += n; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    };
    auto put_code = [&](uint32_t code, int n) {  // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i) put((code >> i) & 1, 1);
    };
    put(1, 1);  // the last block
    put(1, 2);  // fixed codes
    put_code(0x30 + 'a', 8);
    put_code(1, 7);   // length code 257: 3 bytes
    put_code(30, 5);  // distance code 30
    put_code(0, 7);   // end of block
    put(0, 7);
    put_be32(out, 0);
    return out;
}

// Corrections that zlib refuses for a fault the codec's whole-buffer inflater does not share are left
// to the whole decode, which the preview then is.
TEST(QpxFormula, CorrectionsOnlyTheCodecCanJudgeAreLeftToTheWholeDecode) {
    const uint32_t w = 4000, h = 2200;
    Bytes file = hybrid_stream(w, h, compact_stream(0x8F, w, h, {1, 2, 3}), 0, Tail::Whole);
    const size_t tail_at = 13 + 12 + size_t(ceil8(ceil8(w) * ceil8(h)));
    file.resize(tail_at);
    file = cat(file, undefined_distance_stream());
    const auto formula = QpxFormula::read(file);
    ASSERT_TRUE(formula);
    RgbaBuffer target{Bytes(size_t(2000) * 1100 * 4, 0), 2000, 1100};
    EXPECT_FALSE(formula->correct_samples(target, 2).value());
    expect_sampled_whole_decode(file, "undefined distance code");
}

// A corrections stream that goes on far past its marked blocks' bytes (32 MiB more, with a wrong
// checksum at its end) is read as far as the Hybrid reader reads it, the blocks' bytes and one more:
// the corrections apply as in the whole decode, and the work (counted on the poll, a question per MiB)
// stays that of the blocks.
TEST(QpxFormula, CorrectionsAreReadAsFarAsTheReaderReadsThem) {
    const uint32_t w = 64, h = 64;
    Bytes corrections(blocks_marked(w, h) * 192);
    for (size_t i = 0; i < corrections.size(); ++i) corrections[i] = correction(i, 0);
    Bytes tail = qpx::test::zlib_of_run(corrections, 128, uint64_t{32} << 20);
    tail.back() ^= 1;
    const Bytes file = cat(hybrid_stream(w, h, compact_stream(0x8F, w, h, {1, 2, 3}), 0, Tail::None), tail);
    const auto formula = QpxFormula::read(file);
    ASSERT_TRUE(formula);
    RgbaBuffer target{Bytes(size_t(w) * h * 4, 255), w, h};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            std::copy_n(formula->rgb_at(x, y).begin(), 3, &target.pixels[(y * w + x) * 4]);
    uint64_t asked = 0;
    const StopTest count = [&] { return ++asked, false; };
    StopPoll poll(count);
    ASSERT_TRUE(formula->correct_samples(target, 1, poll).value());
    EXPECT_LE(asked, 1u);
    const Bytes whole = decode_image(file).value().pixels;
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb want = hybrid_pixel({1, 2, 3}, x, y, w, h, 0, Tail::Whole);
            for (int c = 0; c < 3; ++c) {
                wrong += target.pixels[(y * w + x) * 4 + c] != want[c];
                wrong += whole[(y * w + x) * 3 + c] != want[c];
            }
        }
    EXPECT_EQ(wrong, 0u);
}

// A stop asked while corrections inflate ends the preview with the stopped error.
TEST(QpxFormula, AStopEndsTheCorrections) {
    const uint32_t w = 4000, h = 2200;
    const Bytes file = hybrid_stream(w, h, compact_stream(0x8F, w, h, {1, 2, 3}), 0, Tail::Whole);
    const auto formula = QpxFormula::read(file);
    ASSERT_TRUE(formula);
    RgbaBuffer target{Bytes(size_t(2000) * 1100 * 4, 0), 2000, 1100};
    int asked = 0;
    const StopTest test = [&] { return ++asked > 3; };
    StopPoll stop(test);
    auto r = formula->correct_samples(target, 2, stop);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.stopped());
    EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace qpx::app

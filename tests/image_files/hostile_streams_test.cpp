// Small hostile streams of every kind the viewer's readers know, each claiming a large picture, through
// the preview loader and the full-resolution decode under a tight memory budget: every stream previews,
// decodes or is refused, and no call holds more memory than the budget allows. The streams come from a
// seeded generator, so a failure names a seed and a kind that reproduce it.
//
// The binary counts every allocation (allocation_count.h), so the peak of one call is known without a
// clock or a memory limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <string>

#include "allocation_count.h"
#include "fixtures.h"
#include "image_files/full_decode.h"
#include "image_files/image_decoders.h"
#include "image_files/preview_loader.h"
#include "stream_builders.h"

namespace qpx::app {
namespace {

using qpx::test::bytes_of;
using qpx::test::cat;
using qpx::test::compact_stream;
using qpx::test::container_stream;
using qpx::test::peak_during;
using qpx::test::zlib_of;

constexpr uint64_t kBudget = uint64_t{96} << 20;
// What a call may hold besides what it checks against the budget: its own bookkeeping, the log text and
// the readers' small fixed buffers.
constexpr int64_t kSlack = int64_t{4} << 20;

class Gen {
  public:
    explicit Gen(uint64_t seed) : rng_(seed) {}

    uint32_t below(uint64_t n) { return uint32_t(rng_() % n); }
    bool coin() { return (rng_() & 1) != 0; }
    uint8_t byte() { return uint8_t(rng_()); }
    Bytes noise(size_t n) {
        Bytes b(n);
        for (uint8_t& v : b) v = byte();
        return b;
    }
    template <class T>
    T pick(std::initializer_list<T> list) {
        return *(list.begin() + below(list.size()));
    }

    // A rANS block ('A' first) of 1 to 4 symbols claiming `count`: a sound table, one with gaps or
    // repeats, or one that is not ascending; a few body bytes and a state.
    Bytes rans_block(uint32_t count) {
        const uint32_t n = 1 + below(4);
        Bytes b = bytes_of({'A'});
        put_be32(b, count);
        put_be16(b, uint16_t(n));
        for (uint32_t k = 0; k < n; ++k) b.push_back(pick<uint8_t>({0, 1, 0x52, 0x80, 0xFF, byte()}));
        std::vector<uint32_t> c(n + 1);
        const uint32_t form = below(3);
        for (uint32_t k = 0; k <= n; ++k) {
            if (form == 0)
                c[k] = k == 0 ? 0 : k == n ? 4096 : std::max(c[k - 1], below(4097));
            else if (form == 1)
                c[k] = pick<uint32_t>({0, 1, 2048, 4095, 4096});
            else
                c[k] = below(4097);
        }
        c[n] = 4096;
        for (uint32_t v : c) put_be32(b, v);
        b = cat(std::move(b), noise(below(3) == 0 ? 0 : below(48)));
        put_be32(b, uint32_t(rng_()));
        return b;
    }

    // A payload as the compact and container readers take it.
    Bytes payload(uint64_t claim_bytes) {
        const uint32_t count =
            coin() ? uint32_t(std::min<uint64_t>(claim_bytes, UINT32_MAX)) : uint32_t(rng_());
        switch (below(6)) {
            case 0:
                return rans_block(count);
            case 1:
                return cat(bytes_of({'a'}), rans_block(count));
            case 2: {  // a run-length stream
                Bytes r = bytes_of({'R'});
                put_le32(r, count);
                return cat(std::move(r), noise(below(64)));
            }
            case 3:
                return zlib_of(Bytes(size_t(1) << (10 + below(11)), byte()), 9);  // up to 1 MiB of one value
            case 4:
                return zlib_of(noise(below(4096)));
            default:
                return noise(below(64));
        }
    }

    // Sides of a compact stream: the largest the decode limit lets through, the largest there are, or
    // a picture small enough to decode.
    std::pair<uint16_t, uint16_t> compact_sides() {
        switch (below(4)) {
            case 0:
                return {65535, 21845};
            case 1:
                return {65535, 65535};
            case 2:
                return {30000, 30000};
            default:
                return {uint16_t(1 + below(3000)), uint16_t(1 + below(2000))};
        }
    }

    Bytes compact(int depth = 0) {
        const auto [w, h] = compact_sides();
        return compact_at(w, h, depth);
    }

    Bytes compact_at(uint16_t w, uint16_t h, int depth) {
        const uint64_t claim = uint64_t(w) * h * 3;
        const uint8_t marker =
            pick<uint8_t>({0x80, 0x81, 0x82, 0x83, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
                           0x8D, 0x8F, 0x93, 0x95, 0x97, 0x9A, 0x9B, 0xD0, 0xD1, 0xFC});
        switch (marker) {
            case 0x8F:
                return compact_stream(marker, w, h, noise(3));
            case 0x87:
                return compact_stream(marker, w, h, cat(bytes_of({int(below(17)), 16}), noise(48)));
            case 0x88:
                return compact_stream(marker, w, h, cat(bytes_of({byte(), pick<int>({1, 2, 3})}), noise(6)));
            case 0x9B:
                return compact_stream(marker, w, h, zlib_of(payload(claim)));
            case 0xFC: {
                const Bytes embedded =
                    depth < 3 ? compact_at(w, h, depth + 1) : compact_stream(0x8F, w, h, noise(3));
                const uint64_t blocks = ((uint64_t(w) + 7) / 8) * ((uint64_t(h) + 7) / 8);
                Bytes bitmap((blocks + 7) / 8, 0);
                for (int k = 0; k < 64 && !bitmap.empty(); ++k) bitmap[below(bitmap.size())] = byte();
                Bytes tail;
                if (coin()) tail = zlib_of(Bytes(size_t(192) * (1 + below(256)), byte()));
                return qpx::test::hybrid_stream(w, h, embedded, bitmap, tail);
            }
            default:
                if (marker <= 0x86) return compact_stream(marker, w, h, payload(claim));
                return compact_stream(marker, w, h, coin() ? zlib_of(noise(below(2048))) : noise(below(256)));
        }
    }

    Bytes container() {
        const uint32_t w = pick<uint32_t>({65536, 30000, 1 + below(3000)});
        const uint32_t h = pick<uint32_t>({21845, 30000, 65536, 1 + below(2000)});
        const uint8_t flags = pick<uint8_t>({0x00, 0x80, 0x81, 0x84, 0x87, 0x20, 0xC0, byte()});
        const Bytes p = payload(uint64_t(w) * h * 3);
        const uint32_t len = coin() ? uint32_t(p.size()) : uint32_t(rng_() % (p.size() + 1));
        return container_stream(flags, w, h, len, p, pick<uint8_t>({6, 6, 5, 1, byte()}));
    }

    Bytes striped() {
        const uint32_t w = pick<uint32_t>({8000000, 65536, 1 + below(5000)});
        const uint32_t h = pick<uint32_t>({1, 256, 65536, 1 + below(5000)});
        std::vector<StripeDirEntry> entries;
        const uint32_t n = pick<uint32_t>({1, 3, 200, 65535});
        // An empty zlib stream (what an entry of 0 rows inflates), then the rows of one value.
        const Bytes empty = zlib_of({});
        const Bytes data = cat(empty, zlib_of(Bytes(size_t(1) << (8 + below(12)), byte()), 9));
        const uint32_t data_at = uint32_t(22 + 14 * uint64_t(n) + 2);
        const uint32_t rows_at = data_at + uint32_t(empty.size()),
                       rows_len = uint32_t(data.size() - empty.size());
        // Mostly empty directories (entries of 0 rows before one stripe), or entries of any rows.
        const bool mostly_empty = coin();
        for (uint32_t k = 0; k < n; ++k) {
            if (mostly_empty && k + 1 < n) {
                entries.push_back({data_at, uint32_t(empty.size()), 0, 0});
                continue;
            }
            const uint16_t rows = mostly_empty ? uint16_t(std::min<uint32_t>(h, 256))
                                               : uint16_t(pick<uint32_t>({0, 0, 1, 256, below(65536)}));
            entries.push_back({rows_at, coin() ? rows_len : below(rows_len + 2), below(h + 1), rows});
        }
        return qpx::test::striped_stream(w, h, entries, data);
    }

    Bytes legacy() {
        const uint32_t w = pick<uint32_t>({65536, 1 + below(3000)}),
                       h = pick<uint32_t>({65536, 1 + below(2000)});
        const Bytes z = coin() ? zlib_of(Bytes(size_t(1) << (10 + below(10)), byte()), 9) : noise(below(64));
        Bytes s;
        if (coin()) {
            s = {'V', 'R', 'W', uint8_t(1 + below(255))};
        } else {
            s = {'Q', 'P', 'X', 'I', byte(), byte()};
        }
        put_le32(s, w);
        put_le32(s, h);
        put_le32(s, uint32_t(z.size()));
        if (s[0] == 'Q') put_le16(s, 0);
        return cat(std::move(s), z);
    }

    // A block every slot of whose table belongs to one symbol of frequency 4096, whatever else it lists.
    Bytes constant_block(uint32_t count, uint8_t value) {
        Bytes b = bytes_of({'A'});
        put_be32(b, count);
        const bool extra = coin();
        put_be16(b, uint16_t(extra ? 3 : 1));
        if (extra) {
            b = cat(std::move(b), bytes_of({byte(), value, byte()}));
            for (uint32_t c : {0u, 0u, 4096u, 4096u}) put_be32(b, c);
        } else {
            b.push_back(value);
            for (uint32_t c : {0u, 4096u}) put_be32(b, c);
        }
        put_be32(b, uint32_t(rng_()));
        return b;
    }

    // Streams whose pixels follow from a few bytes, at the largest claims, bare or inside Hybrid streams.
    Bytes described(int depth = 0) {
        const auto [w, h] = compact_sides();
        const uint64_t claim = uint64_t(w) * h * 3;
        const uint32_t count = coin() ? uint32_t(std::min<uint64_t>(claim, UINT32_MAX)) : 40000000;
        switch (below(5)) {
            case 0:
                return compact_stream(0x8F, w, h, noise(3));
            case 1:
                return compact_stream(pick<uint8_t>({0x80, 0x81, 0x82, 0x85}), w, h,
                                      constant_block(count, byte()));
            case 2:
                return compact_stream(pick<uint8_t>({0x80, 0x81, 0x82}), w, h,
                                      cat(bytes_of({'a'}), constant_block(count, 'R')));
            case 3:
                return container_stream(0, 30000, 30000, 21, constant_block(2700000000u, byte()));
            default: {
                const Bytes embedded =
                    depth < 2 ? described(depth + 1)
                              : compact_stream(0x88, w, h, bytes_of({0, 1, 0, 0, 0, 255, 255, 255}));
                if (embedded.size() < 9 || embedded[4] < 0x80) return embedded;
                const uint16_t ew = uint16_t(embedded[5] << 8 | embedded[6]),
                               eh = uint16_t(embedded[7] << 8 | embedded[8]);
                const uint64_t blocks = ((uint64_t(ew) + 7) / 8) * ((uint64_t(eh) + 7) / 8);
                Bytes bitmap((blocks + 7) / 8, 0);
                for (int k = 0; k < 16; ++k) bitmap[below(bitmap.size())] = byte();
                return qpx::test::hybrid_stream(ew, eh, embedded, bitmap,
                                                zlib_of(Bytes(size_t(192) * 64, 200)));
            }
        }
    }

    // A picture of one row or a few, as one stripe after tens of thousands of empty entries.
    Bytes empty_stripes() {
        const uint32_t w = pick<uint32_t>({8000000, 2000000, 65536});
        const uint32_t h = 1 + below(2);
        const Bytes empty = zlib_of({});
        const Bytes rows = zlib_of(Bytes(size_t(w) * 3 * h, byte()), 9);
        const uint32_t n = 65535;
        const uint32_t data_at = uint32_t(22 + 14 * uint64_t(n) + 2);
        std::vector<StripeDirEntry> entries(n - 1, StripeDirEntry{data_at, uint32_t(empty.size()), 0, 0});
        entries.insert(entries.begin() + below(n), StripeDirEntry{data_at + uint32_t(empty.size()),
                                                                  uint32_t(rows.size()), 0, uint16_t(h)});
        return qpx::test::striped_stream(w, h, entries, cat(empty, rows));
    }

  private:
    std::mt19937_64 rng_;
};

struct Kind {
    const char* name;
    Bytes (*make)(Gen&);
    uint64_t seeds;
};

const Kind kKinds[] = {
    {"compact", [](Gen& g) { return g.compact(); }, 200},
    {"container", [](Gen& g) { return g.container(); }, 150},
    {"striped", [](Gen& g) { return g.striped(); }, 100},
    {"legacy", [](Gen& g) { return g.legacy(); }, 60},
    {"described", [](Gen& g) { return g.described(); }, 100},
    {"empty_stripes", [](Gen& g) { return g.empty_stripes(); }, 6},
};

class HostileStreams : public testing::TestWithParam<Kind> {};

TEST_P(HostileStreams, PreviewDecodeOrRefuseWithinTheBudget) {
    const Kind& kind = GetParam();
    const MemoryBudget budget{kBudget};
    int previewed = 0, refused = 0;
    for (uint64_t seed = 1; seed <= kind.seeds; ++seed) {
        Gen gen(seed * 1000003);
        const Bytes stream = kind.make(gen);
        const std::string where = std::string(kind.name) + " seed " + std::to_string(seed);
        std::ostringstream log;
        bool preview_ok = false;
        const int64_t preview_peak =
            peak_during([&] { preview_ok = load_preview_bytes(stream, log, budget).ok(); });
        const int64_t full_peak = peak_during([&] { (void)decode_full_rgba(stream, log, budget); });
        EXPECT_LE(preview_peak, int64_t(kBudget) + kSlack) << where << " (preview)";
        EXPECT_LE(full_peak, int64_t(kBudget) + kSlack) << where << " (full)";
        (preview_ok ? previewed : refused) += 1;
    }
    RecordProperty("previewed", previewed);
    RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileStreams, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

// A GIF whose first frame is 65535 × 65535 on a screen of 1 × 1, with 7 KB of LZW data for 170 of its
// rows in the longest codes LZW has: the one pixel shown is read from the frame's first row, and no call
// holds anything of the frame's size (a row is 64 KiB, the frame 4 GiB).
TEST(HostileGif, FrameLargerThanItsScreenCostsItsShownPart) {
    const Bytes file =
        test::gif_with_lzw(1, 1, {0, 0, 65535, 65535}, test::lzw_run(uint64_t(65535) * 170, true));
    ASSERT_LT(file.size(), 7000u);
    const MemoryBudget budget{kBudget};
    std::ostringstream log;
    auto pixels_of = [](auto picture) -> Result<Bytes> {
        if (!picture) return picture.err();
        return std::move(picture->pixels);
    };
    struct Path {
        const char* name;
        std::function<Result<Bytes>()> decode;
        Bytes pixel;
    };
    const Path paths[] = {
        {"preview", [&] { return pixels_of(load_preview_bytes(file, log, budget)); }, {200, 30, 40, 255}},
        {"full", [&] { return pixels_of(decode_full_rgba(file, log, budget)); }, {200, 30, 40, 255}},
        {"converter", [&] { return pixels_of(decode_rgb8(file, budget)); }, {200, 30, 40}},
    };
    for (const Path& path : paths) {
        std::optional<Result<Bytes>> picture;
        const int64_t peak = peak_during([&] { picture = path.decode(); });
        ASSERT_TRUE(*picture) << path.name << ": " << picture->error();
        EXPECT_EQ(**picture, path.pixel) << path.name;
        EXPECT_LT(peak, int64_t{1} << 20) << path.name;
    }
}

}  // namespace
}  // namespace qpx::app

// Run-length and rANS stages: layouts, error texts, limits and round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "decode_errors.h"
#include "entropy.h"
#include "qpx/rle_rans.h"
#include "qpx/strf.h"
#include "rans_room.h"
#include "rle.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::rans_block;

// Reads the frequency table of a RansBlock and checks the writer's invariant.
void expect_valid_table(const Bytes& block) {
    ASSERT_GE(block.size(), 15u);
    const size_t n = load_be16(&block[5]);
    uint32_t prev = load_be32(&block[7 + n]);
    EXPECT_EQ(prev, 0u);
    for (size_t k = 1; k <= n; ++k) {
        const uint32_t c = load_be32(&block[7 + n + 4 * k]);
        EXPECT_GE(c, prev + 1) << "symbol " << k - 1 << " has no slot";
        prev = c;
    }
    EXPECT_EQ(prev, 4096u);
}

TEST(Rle, WriterLayout) {
    EXPECT_EQ(encode_rle({}), bytes_of({'R', 0, 0, 0, 0}));
    const Bytes runs = encode_rle(Bytes(300, 7));
    EXPECT_EQ(runs, bytes_of({'R', 0x2C, 0x01, 0, 0, 7, 255, 7, 45}));
}

TEST(Rle, ReaderRules) {
    // A single trailing byte is ignored; pairs beyond N are not read, a zero count among them included.
    EXPECT_EQ(decode_rle(bytes_of({'R', 3, 0, 0, 0, 5, 2, 7, 9, 8, 0, 1}), 100).value(), bytes_of({5, 5, 7}));
    const struct {
        Bytes stream;
        const char* error;
    } bad[] = {
        {bytes_of({'R', 0, 0, 0}), "Not RLE format"},
        {bytes_of({'X', 0, 0, 0, 0}), "Not RLE format"},
        {bytes_of({'R', 4, 0, 0, 0, 1, 2}), "RLE size mismatch: expected 4, got 2"},
        {bytes_of({'R', 101, 0, 0, 0, 1, 101}), "RLE length 101 exceeds limit 100"},
        // No writer puts a pair of count 0: the first one ends the reading.
        {bytes_of({'R', 3, 0, 0, 0, 5, 2, 6, 0, 7, 9}), "RLE: a run of count 0 at pair 1"},
        {bytes_of({'R', 3, 0, 0, 0, 5, 0}), "RLE: a run of count 0 at pair 0"},
    };
    for (const auto& c : bad) EXPECT_EQ(decode_rle(c.stream, 100).error(), c.error);
}

TEST(Rans, FiveThousandZerosGiveTwentyBytes) {
    const Bytes block = rans_encode(Bytes(5000, 0));
    EXPECT_EQ(block, bytes_of({'A', 0, 0, 0x13, 0x88, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0x80, 0, 0}));
    EXPECT_EQ(encode_rle_rans(Bytes(5000, 0)), block);
}

TEST(Rans, SkewedTablesKeepTheInvariant) {
    // One dominant byte plus many values that occur once: the carried pass lifts many symbols to one
    // slot and would hand out more than 4096 slots.
    for (size_t dominant : {100000u, 30000u, 5000u}) {
        Bytes data(dominant, 0x55);
        for (int v = 0; v < 256; ++v)
            if (v != 0x55) data.push_back(uint8_t(v));
        const Bytes block = rans_encode(data);
        SCOPED_TRACE(dominant);
        expect_valid_table(block);
        EXPECT_EQ(decode_rle_rans(block, data.size()).value(), data);
    }
}

TEST(Rans, TablesThePassGetsRightAreUnchanged) {
    // Two symbols 3:1 normalise to 3072 and 1024 with no correction.
    Bytes data(300, 1);
    data.insert(data.end(), 100, 2);
    const Bytes block = rans_encode(data);
    EXPECT_EQ(load_be32(&block[9 + 4]), 3072u);
    EXPECT_EQ(load_be32(&block[9 + 8]), 4096u);
}

TEST(Rans, RoundTrips) {
    test::Rng rng(7);
    std::vector<Bytes> inputs = {Bytes{}, Bytes(1, 9), Bytes(2047, 3), Bytes(2048, 3)};
    Bytes noise(10000);
    for (auto& b : noise) b = rng.byte();
    inputs.push_back(noise);
    Bytes runs;
    for (int i = 0; i < 400; ++i) runs.insert(runs.end(), 1 + rng.below(40), uint8_t(rng.below(4)));
    inputs.push_back(runs);
    Bytes rare(70000, 0);  // counts above the 65520 weight clamp
    for (int i = 0; i < 50; ++i) rare[size_t(rng.below(70000))] = rng.byte();
    inputs.push_back(rare);
    for (const Bytes& in : inputs) {
        SCOPED_TRACE(in.size());
        const Bytes payload = encode_rle_rans(in);
        if (in.size() < 2048) EXPECT_EQ(payload[0], 'R');
        else EXPECT_NE(payload[0], 'R');
        EXPECT_EQ(decode_rle_rans(payload, in.size()).value(), in);
        EXPECT_EQ(decode_rle_rans(rans_encode(in), in.size()).value(), in);
    }
}

TEST(Rans, ExactConsumption) {
    // Bytes before and after a block do not change what it decodes to.
    Bytes data(5000);
    test::Rng rng(3);
    for (auto& b : data) b = uint8_t(rng.below(16));
    const Bytes block = rans_encode(data);
    Bytes framed = bytes_of({0xDE, 0xAD});
    framed = test::cat(framed, block);
    auto dec = open_rans_block(ByteSpan(framed).subspan(2), data.size());
    ASSERT_TRUE(dec);
    EXPECT_EQ(rans_decode_symbols(*dec).value(), data);
    EXPECT_EQ(dec->read_pos, dec->lower_bound);  // every renormalisation byte was used
}

// The reading rule spelled out slot by slot: a slot belongs to the last symbol j with C[j] <= slot <
// C[j+1], to symbol 0 when none; the frequency C[j+1] - C[j] wraps as unsigned arithmetic does.
Bytes decode_by_rule(const Bytes& symbols, const std::vector<uint32_t>& cumul, uint32_t count, const Bytes& block) {
    const size_t n = symbols.size();
    size_t pos = block.size() - 4;
    const size_t lower = 11 + 5 * n;
    uint32_t x = load_be32(&block[pos]);
    Bytes out;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t s = x & 4095;
        size_t j = 0;
        for (size_t i = 0; i < n; ++i)
            if (cumul[i] <= s && s < cumul[i + 1]) j = i;
        x = (cumul[j + 1] - cumul[j]) * (x >> 12) + s - cumul[j];
        while (x < (1u << 23) && pos > lower) x = (x << 8) | block[--pos];
        out.push_back(symbols[j]);
    }
    return out;
}

TEST(Rans, TablesThatAreNotAscendingReadByTheSlotRule) {
    test::Rng rng(11);
    Bytes renorm(300);
    for (auto& b : renorm) b = rng.byte();
    const struct {
        const char* name;
        std::vector<uint32_t> cumul;
    } cases[] = {
        {"ascending", {0, 1000, 3000, 4096}},
        {"gap below the first symbol, an empty range, an overlap", {100, 1500, 900, 4096}},
        {"symbol 0 owns a gap with a wrapped frequency", {3000, 100, 2000, 4096}},
        {"zero-width symbols", {0, 0, 4096, 4096}},
    };
    const Bytes symbols = bytes_of({7, 42, 200});
    for (const auto& c : cases) {
        const Bytes block = rans_block(symbols, c.cumul, 400, renorm, 0x00C0FFEE);
        auto dec = open_rans_block(block, 400);
        ASSERT_TRUE(dec) << c.name << ": " << dec.error();
        EXPECT_EQ(rans_decode_symbols(*dec).value(), decode_by_rule(symbols, c.cumul, 400, block)) << c.name;
    }
}

// The slot table painted owner by owner, as the slot rule reads: every slot first symbol 0's, then the
// slots C[j] .. C[j+1] - 1 of each symbol in list order, so that the last symbol whose range holds a slot
// owns it.
std::array<RansSlot, kRansTotal> painted_owner_by_owner(const Bytes& symbols, const std::vector<uint32_t>& cumul) {
    auto owner = [&](size_t j) { return RansSlot{cumul[j + 1] - cumul[j], uint16_t(cumul[j]), symbols[j]}; };
    std::array<RansSlot, kRansTotal> slots;
    slots.fill(owner(0));
    for (size_t j = 0; j < symbols.size(); ++j)
        for (uint32_t s = cumul[j]; s < cumul[j + 1]; ++s) slots[s] = owner(j);
    return slots;
}

TEST(Rans, TheSlotTableIsTheOnePaintedOwnerByOwner) {
    test::Rng rng(17);
    // Tables of 65535 symbols, and of fewer where painting owner by owner costs 4096 writes a symbol.
    const size_t most = 65535, fewer = 1001;
    std::vector<uint32_t> ascending(most + 1), walk(most + 1), alternating(fewer + 1), scattered(fewer + 1);
    uint32_t at = 2048;
    for (size_t k = 0; k <= most; ++k) {
        ascending[k] = uint32_t(k * kRansTotal / most);
        at = std::clamp<int32_t>(int32_t(at) + int32_t(rng.below(33)) - 16, 0, int32_t(kRansTotal));
        walk[k] = at;
    }
    for (size_t k = 0; k <= fewer; ++k) {
        alternating[k] = k % 2 == 0 ? 0 : kRansTotal;  // every other symbol owns all 4096 slots
        scattered[k] = rng.below(kRansTotal + 1);
    }
    for (auto* c : {&walk, &alternating, &scattered}) c->back() = kRansTotal;
    std::vector<uint32_t> one_high = walk, short_sum = ascending;
    one_high[30000] = 5000;
    short_sum.back() = 4095;
    std::array<uint64_t, 256> counts{};
    for (int v = 0; v < 256; ++v) counts[size_t(v)] = uint64_t(1 + (v * v) % 977);
    const struct {
        const char* name;
        std::vector<uint32_t> cumul;
        const char* error = nullptr;  // the reader refuses the table
    } cases[] = {
        {"the encoder's table of 256 symbols", rans_table(counts).cumul},
        {"one owner", {0, 4096}},
        {"one owner with a gap below it", {1, 4096}},
        {"one symbol owning nothing", {4096, 4096}},
        {"owners of no slots around one owner", {0, 0, 0, 4096, 4096}},
        {"gap below the first symbol, an empty range, an overlap", {100, 1500, 900, 4096}},
        {"a wrapped frequency", {3000, 100, 2000, 4096}},
        {"later owners take back an earlier range", {0, 4096, 1000, 2000, 4096}},
        {"65535 symbols ascending, most of no slot", ascending},
        {"65535 symbols on a walk of small steps", walk},
        {"1001 symbols, every other owning every slot", alternating},
        {"1001 symbols at scattered entries", scattered},
        {"65535 symbols, one entry above 4096", one_high, "Cumul table entry 5000 above 4096"},
        {"65535 symbols not ending at 4096", short_sum, "Cumul sum mismatch: expected 4096, got 4095"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes symbols(c.cumul.size() - 1);
        for (size_t j = 0; j < symbols.size(); ++j) symbols[j] = uint8_t(j * 37 + 5);
        auto dec = open_rans_block(rans_block(symbols, c.cumul, 0, {}, kRansLower), 0);
        if (c.error != nullptr) {
            EXPECT_EQ(dec.error(), c.error);
            continue;
        }
        ASSERT_TRUE(dec) << dec.error();
        const auto want = painted_owner_by_owner(symbols, c.cumul);
        size_t wrong = 0;
        for (uint32_t s = 0; s < kRansTotal; ++s)
            wrong += dec->slots[s].freq != want[s].freq || dec->slots[s].start != want[s].start ||
                     dec->slots[s].symbol != want[s].symbol;
        EXPECT_EQ(wrong, 0u);
    }
}

// ---- What a block's bytes can carry ---------------------------------------------------------------

std::string bytes_end(uint64_t count) {
    return strf("the block's bytes end before its {} symbols", count);
}

// The block an 'A' or 'a' payload reads.
ByteSpan block_in(const Bytes& payload) {
    return ByteSpan(payload).subspan(payload[0] == 'a' ? 1 : 0);
}

TEST(RansBytes, TheEncodersBlocksStayUnderTheirCeiling) {
    test::Rng rng(21);
    auto with = [&](Bytes data, size_t n, auto value) {
        for (size_t i = 0; i < n; ++i) data[rng.below(uint32_t(data.size()))] = uint8_t(value());
        return data;
    };
    Bytes geometric(30000);
    for (auto& b : geometric) {
        uint8_t v = 0;
        while (v < 40 && rng.below(3) != 0) ++v;
        b = v;
    }
    Bytes runs;
    for (int i = 0; i < 2000; ++i) runs.insert(runs.end(), 1 + rng.below(60), uint8_t(rng.below(5)));
    Bytes clamped(70000, 4);  // two symbols of clamped weight: 2048 slots each
    std::fill_n(clamped.begin(), 66000, 9);
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"one symbol", Bytes(5000, 9)},
        {"noise", with(Bytes(20000, 0), 20000, [&] { return rng.byte(); })},
        {"one 1 in 70000 zeros (4095 slots)", with(Bytes(70000, 0), 1, [] { return 1; })},
        {"two singles in 70000 zeros (4094 slots)",
         with(Bytes(70000, 0), 2, [&] { return 1 + rng.below(200); })},
        {"two clamped symbols", clamped},
        {"geometric residuals", geometric},
        {"runs", runs},
        {"a few rare values", with(Bytes(5000, 3), 12, [&] { return rng.byte(); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Bytes& payload : {rans_encode(c.data), encode_rle_rans(c.data)}) {
            const auto facts = read_rans_block(block_in(payload)).value();
            EXPECT_LE(facts.count, facts.ceiling);
            EXPECT_EQ(facts.constant.has_value(), facts.ceiling == UINT64_MAX);
            EXPECT_EQ(decode_rle_rans(payload, c.data.size()).value(), c.data);
        }
    }
    EXPECT_EQ(read_rans_block(rans_encode(Bytes(5000, 9))).value().constant, 9);
}

// The header and table rans_encode writes for n symbols of these counts.
Bytes block_head(const std::array<uint64_t, 256>& counts, uint64_t n) {
    const RansTable table = rans_table(counts);
    Bytes head{'A'};
    put_be32(head, uint32_t(n));
    put_be16(head, uint16_t(table.symbols.size()));
    put_bytes(head, table.symbols);
    for (uint32_t c : table.cumul) put_be32(head, c);
    return head;
}

// The runs of the encoder's arithmetic checked against the ceiling: the tables closest to it, each as
// its symbol sequence for a run of n symbols (its counts are taken from the sequence), with the length
// it is checked at (less where every few symbols take a byte). The least room is at the smallest counts:
// a few symbols where the largest frequency is 2048 or less (3 from 18 to 1366 slots), thousands for
// 4095. bench/rans_room runs the same tables up to 2^32 - 1.
struct RoomRun {
    std::string name;
    uint64_t n;
    std::function<uint8_t(uint64_t i, uint64_t n)> symbol;
};

std::vector<RoomRun> room_runs() {
    const uint64_t big = uint64_t(1) << 24, m = uint64_t(1) << 22, band = uint64_t(1) << 20;
    std::vector<RoomRun> runs = {
        {"4095 and 1 slots", big, [](uint64_t i, uint64_t n) { return uint8_t(i == n / 3); }},
        {"4094, 1 and 1 slots", big,
         [](uint64_t i, uint64_t n) { return uint8_t(i == 7 ? 1 : i == n - 7 ? 2 : 0); }},
        {"2999 and 1097 slots", m, [](uint64_t i, uint64_t) { return uint8_t(i % 175 == 0 && i < 175 * 23937); }},
        {"2048 and 2048 slots (clamped weights)", m,
         [](uint64_t i, uint64_t) { return uint8_t(i % 64 == 0 && i < 64 * 65520); }},
        {"256 symbols of 16 slots", m, [](uint64_t i, uint64_t) { return uint8_t(i * 167); }},
    };
    // k symbols alike, the largest frequency from 1366 down to 18: i * 167 takes every value below k
    // once in each k symbols.
    for (uint64_t k : {3u, 6u, 12u, 32u, 128u, 240u})
        runs.push_back({strf("{} symbols alike", k), band, [k](uint64_t i, uint64_t) { return uint8_t(i * 167 % k); }});
    return runs;
}

std::array<uint64_t, 256> counts_of(const RoomRun& run, uint64_t n) {
    std::array<uint64_t, 256> counts{};
    for (uint64_t i = 0; i < n; ++i) ++counts[run.symbol(i, n)];
    return counts;
}

// The ceiling holds by its derivation, and the sum of the reader's step bounds leaves 3 symbols of room
// or more at every count; here the encoder's own arithmetic checks that before every byte, and the
// reader's ceiling of each whole run's block is the one checked.
TEST(RansBytes, TheEncodersArithmeticLeavesThreeSymbolsBelowTheCeilingAtEveryCount) {
    for (const RoomRun& run : room_runs()) {
        SCOPED_TRACE(run.name);
        const std::array<uint64_t, 256> counts = counts_of(run, run.n);
        const test::RansRoom room = test::rans_room(
            counts, run.n, [&](uint64_t i) { return run.symbol(i, run.n); },
            [](uint64_t, uint64_t, bool at_byte) { return at_byte; });
        EXPECT_EQ(room.over_at, UINT64_MAX) << "over its ceiling after " << room.over_at << " symbols";
        EXPECT_GE(room.least, 3u);
        const Bytes head = block_head(counts, run.n);
        EXPECT_EQ(read_rans_block(head, head.size() + room.bytes + 4).value().ceiling,
                  rans_ceiling(room.bytes, room.f));
    }
}

// The walk is the encoder's own loop: on the same symbols it writes the encoder's bytes and final state.
TEST(RansBytes, TheRoomWalkWritesTheEncodersBytes) {
    for (const RoomRun& run : room_runs())
        for (uint64_t n : {1u, 5000u, 100003u}) {
            SCOPED_TRACE(strf("{}, {} symbols", run.name, n));
            Bytes input(n);
            for (uint64_t i = 0; i < n; ++i) input[i] = run.symbol(i, n);
            const std::array<uint64_t, 256> counts = counts_of(run, n);
            Bytes walked = block_head(counts, n);
            const test::RansRoom room = test::rans_room(
                counts, n, [&](uint64_t i) { return input[i]; }, [](uint64_t, uint64_t, bool) { return false; },
                [&](uint8_t b) { walked.push_back(b); });
            put_be32(walked, room.state);
            EXPECT_EQ(walked, rans_encode(input));
        }
}

TEST(RansBytes, BlocksClaimingMoreThanTheirBytesCarryAreRefusedAtOpen) {
    auto claiming = [](Bytes block, uint64_t count) {
        for (int k = 0; k < 4; ++k) block[size_t(1 + k)] = uint8_t(count >> (24 - 8 * k));
        return block;
    };
    const Bytes encoded = rans_encode(test::cat(Bytes(70000, 0), bytes_of({1})));
    const uint64_t ceiling = read_rans_block(encoded).value().ceiling;
    ASSERT_LT(ceiling, UINT32_MAX);
    const Bytes near_ceiling = claiming(encoded, ceiling), over_ceiling = claiming(encoded, ceiling + 1);
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"two symbols of 2048 slots, no byte, 65535 x 21845 x 3 claimed",
         rans_block(bytes_of({1, 2}), {0, 2048, 4096}, 65535u * 21845u * 3u, {}, 0x89ABCDEF)},
        {"three symbols, six bytes",
         rans_block(bytes_of({1, 2, 3}), {0, 1000, 3000, 4096}, 1000000, Bytes(6, 0x5A), 0x01234567)},
        {"one owner with a gap below it",
         rans_block(bytes_of({9}), {1, 4096}, 1000000, Bytes(4, 0xFF), 0xFFFFFFFF)},
        // Slots 0 to 2047 go to symbol 0 with frequency 0 from 4096: x = 2^32 - 4096 + s is a fixed
        // point, so the state never falls and only the ceiling stops the block.
        {"not ascending, with a fixed point",
         rans_block(bytes_of({1, 2, 3}), {4096, 4096, 2048, 4096}, 1000000, {}, 0xFFFFF000)},
        {"an encoder's block, one above its ceiling", over_ceiling},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = read_rans_block(c.block).value();
        EXPECT_GT(facts.count, facts.ceiling);
        EXPECT_FALSE(facts.constant);
        // The opener allocates nothing the count sizes; every reader of a block opens it first.
        EXPECT_EQ(open_rans_block(c.block, UINT64_MAX).error(), bytes_end(facts.count));
        if (facts.count <= 1000000) {
            EXPECT_EQ(decode_rle_rans(c.block, facts.count).error(), bytes_end(facts.count));
            EXPECT_EQ(decode_rle_rans(test::cat(bytes_of({'a'}), c.block), facts.count).error(),
                      bytes_end(facts.count));
        }
    }
    // At the ceiling the block opens, and its state then runs out of bytes after the encoder's 70001.
    EXPECT_EQ(decode_rle_rans(near_ceiling, ceiling).error(), bytes_end(ceiling));
    // The fixed point decodes whatever count the ceiling lets through, one symbol over and over.
    const Bytes fixed = rans_block(bytes_of({1, 2, 3}), {4096, 4096, 2048, 4096}, 1, {}, 0xFFFFF000);
    const uint64_t fixed_ceiling = read_rans_block(fixed).value().ceiling;
    EXPECT_EQ(decode_rle_rans(claiming(fixed, fixed_ceiling), fixed_ceiling).value(),
              Bytes(fixed_ceiling, 1));
}

TEST(RansBytes, ABlockCutShortFailsInsteadOfDecodingNoise) {
    test::Rng rng(5);
    Bytes data(4800);  // 40 x 40 x 3
    for (auto& b : data) b = uint8_t(rng.below(3) == 0 ? rng.below(16) : rng.below(3));
    const Bytes whole = rans_encode(data);
    const size_t table_end = 11 + 5 * load_be16(&whole[5]);
    // The first renormalisation bytes are the last the reader takes: without a tenth of them the block
    // still opens (its count is under the ceiling) and its state runs out before its symbols.
    Bytes cut = whole;
    cut.erase(cut.begin() + ptrdiff_t(table_end),
              cut.begin() + ptrdiff_t(table_end + (whole.size() - table_end) / 10));
    ASSERT_LE(read_rans_block(cut).value().count, read_rans_block(cut).value().ceiling);
    EXPECT_EQ(decode_rle_rans(cut, data.size()).error(), bytes_end(4800));

    // The 'a' form, the same way.
    Bytes runs;
    for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), 1 + rng.below(9), uint8_t(rng.below(4)));
    runs.resize(runs.size() / 3 * 3);  // a picture of one row
    const Bytes a = encode_rle_rans(runs);
    ASSERT_EQ(a[0], 'a');
    const uint32_t inner = load_be32(&a[2]);
    const size_t a_end = 1 + 11 + 5 * load_be16(&a[6]);
    Bytes a_cut = a;
    a_cut.erase(a_cut.begin() + ptrdiff_t(a_end), a_cut.begin() + ptrdiff_t(a_end + (a.size() - a_end) / 10));
    EXPECT_EQ(decode_rle_rans(a_cut, runs.size()).error(), bytes_end(inner));

    // Every reader of a block gives the text once, after its own prefix.
    Bytes lz77_tokens;
    put_le32(lz77_tokens, 4800);
    put_le32(lz77_tokens, 0);
    put_le32(lz77_tokens, 600);
    put_bytes(lz77_tokens, Bytes(600, 0));
    for (const Bytes& s : {cut, encode_rle({}), encode_rle({})}) {
        put_le32(lz77_tokens, uint32_t(s.size()));
        put_bytes(lz77_tokens, s);
    }
    const test::DecodeErrorCase cases[] = {
        {"raw", test::compact_stream(0x80, 40, 40, cut), "rANS: " + bytes_end(4800)},
        {"delta", test::compact_stream(0x81, 40, 40, cut), "rANS: " + bytes_end(4800)},
        {"raw, run-length form", test::compact_stream(0x80, uint16_t(runs.size() / 3), 1, a_cut),
         "rANS: " + bytes_end(inner)},
        {"container", test::container_with(0x00, 40, 40, cut), "rANS: " + bytes_end(4800)},
        {"lz77", test::compact_stream(0x9A, 40, 40, test::zlib_of(lz77_tokens)),
         "LZ77+rANS: literals decode: " + bytes_end(4800)},
        {"context rans", test::compact_stream(0x9B, 40, 40, test::zlib_of(cut)),
         "ContextRans rANS: " + bytes_end(4800)},
    };
    test::expect_decode_errors(cases);
}

// A constant block (one symbol owning all 4096 slots from slot 0) keeps its state, so every symbol is
// that one whatever the state and whatever bytes lie before it: every reader decodes it, at states below
// 2^23 too. A block of two owners at state 0 still runs out.
TEST(RansBytes, AConstantBlockReadsWhateverItsState) {
    const uint16_t w = 40, h = 40;
    const uint32_t n = 4800;
    Bytes lz77_tokens;  // all literals: the count, no matches, 600 bytes of type bits, then the streams
    put_le32(lz77_tokens, n);
    put_le32(lz77_tokens, 0);
    put_le32(lz77_tokens, 600);
    put_bytes(lz77_tokens, Bytes(600, 0));
    auto lz77_of = [&](const Bytes& literals) {
        Bytes t = lz77_tokens;
        for (const Bytes& s : {literals, encode_rle({}), encode_rle({})}) {
            put_le32(t, uint32_t(s.size()));
            put_bytes(t, s);
        }
        return test::compact_stream(0x9A, w, h, test::zlib_of(t));
    };
    const Bytes renorms[] = {{}, bytes_of({0, 0, 1}), Bytes(100, 0xA5)};
    for (uint32_t state : {0u, 1u, kRansLower - 1, kRansLower, 0xFFFFFFFFu})
        for (const Bytes& renorm : renorms) {
            SCOPED_TRACE(strf("state {}, {} bytes", state, renorm.size()));
            const Bytes alone = rans_block(bytes_of({0x5A}), {0, 4096}, n, renorm, state);
            const Bytes after_empty = rans_block(bytes_of({1, 2, 0x5A}), {0, 0, 0, 4096}, n, renorm, state);
            for (const Bytes& block : {alone, after_empty}) {
                EXPECT_EQ(decode_rle_rans(block, n).value(), Bytes(n, 0x5A));
                const struct {
                    const char* name;
                    Bytes stream;
                } streams[] = {
                    {"container", test::container_with(0x80, w, h, block)},
                    {"compact raw", test::compact_stream(0x80, w, h, block)},
                    {"LZ77+rANS literals", lz77_of(block)},
                    {"ContextRans", test::compact_stream(0x9B, w, h, test::zlib_of(block))},
                };
                for (const auto& c : streams) {
                    auto image = decode_image(c.stream);
                    ASSERT_TRUE(image) << c.name << ": " << image.error();
                    EXPECT_TRUE(image->pixels == Bytes(n, 0x5A)) << c.name;
                }
            }
            // The 'a' form: 1005 symbols of 'R' are the head of a run-length stream of 0x52525252 bytes
            // and 500 runs of 82: all are read, and the runs fall short of the length. In a compact
            // stream the length is over the plane.
            const Bytes runs = test::cat(bytes_of({'a'}), rans_block(bytes_of({'R'}), {0, 4096}, 1005, renorm, state));
            EXPECT_EQ(decode_rle_rans(runs, 0x52525252).error(), "RLE size mismatch: expected 1381126738, got 41000");
            EXPECT_EQ(decode_image(test::compact_stream(0x80, w, h, runs)).error(),
                      "rANS: RLE length 1381126738 exceeds limit 4800");
        }
    const Bytes two_owners = rans_block(bytes_of({0x5A, 0x5B}), {0, 2048, 4096}, 6, {}, 0);
    EXPECT_EQ(decode_rle_rans(two_owners, 6).error(), bytes_end(6));
}

TEST(RleRans, RunLengthInsideABlockMustMakeItsLength) {
    // The run-length stream claims 10 bytes, its one pair makes 4.
    const Bytes short_runs = test::cat(bytes_of({'a'}), rans_encode(bytes_of({'R', 10, 0, 0, 0, 7, 4})));
    EXPECT_EQ(decode_rle_rans(short_runs, 10).error(), "RLE size mismatch: expected 10, got 4");
    // A claim far beyond what the pairs can make fails the same way.
    const Bytes huge = test::cat(bytes_of({'a'}), rans_encode(bytes_of({'R', 0x40, 0x42, 0x0F, 0, 7, 255, 9, 3})));
    EXPECT_EQ(decode_rle_rans(huge, 2000000).error(), "RLE size mismatch: expected 1000000, got 258");
    // Runs longer than the claim are cut at it.
    const Bytes cut = test::cat(bytes_of({'a'}), rans_encode(bytes_of({'R', 5, 0, 0, 0, 7, 3, 9, 200})));
    EXPECT_EQ(decode_rle_rans(cut, 5).value(), bytes_of({7, 7, 7, 9, 9}));
}

// A pair of count 0 makes nothing: the first one ends the reading where it is decoded, in both
// run-length forms, so a block of millions of them is not read to its end.
TEST(RleRans, ARunOfCountZeroIsRefusedWhereItIsRead) {
    const Bytes head = bytes_of({'R', 82, 0, 0, 0});
    Bytes runs = test::cat(head, bytes_of({1, 2}));
    runs.resize(size_t(16) << 20, 0);  // 8 Mi pairs (0, 0) after the first
    const struct {
        const char* name;
        Bytes payload;
        const char* error;
    } cases[] = {
        {"'a', after a pair", test::cat(bytes_of({'a'}), rans_encode(runs)),
         "RLE: a run of count 0 at pair 1"},
        {"'a', first pair", test::cat(bytes_of({'a'}), rans_encode(test::cat(head, Bytes(64, 0)))),
         "RLE: a run of count 0 at pair 0"},
        {"'R', after a pair", runs, "RLE: a run of count 0 at pair 1"},
    };
    for (const auto& c : cases) {
        uint64_t asked = 0;
        EXPECT_EQ(decode_rle_rans(c.payload, 8 << 20, [&] { return ++asked, false; }).error(), c.error)
            << c.name;
        EXPECT_EQ(asked, 0u) << c.name;
    }
    // Through a compact stream, as the codec reads it.
    const Bytes stream =
        test::compact_stream(0x80, 4000, 1000, test::cat(bytes_of({'a'}), rans_encode(runs)));
    EXPECT_EQ(decode_image(stream).error(), "rANS: RLE: a run of count 0 at pair 1");
}

TEST(Rans, BlockErrors) {
    Bytes good = rans_encode(Bytes(100, 4));  // n = 1
    Bytes bad_sum = good;
    bad_sum[7 + 1 + 4 + 2] = 0x0F;  // C[1] = 0x00000FFF = 4095
    bad_sum[7 + 1 + 4 + 3] = 0xFF;
    Bytes entry_high = bytes_of({'A', 0, 0, 0, 1, 0, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0, 0, 0, 0});
    const struct {
        Bytes block;
        const char* error;
    } cases[] = {
        {Bytes(13, 'A'), "Compressed data too short"},
        {bytes_of({'A', 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0}), "Symbol list truncated"},
        {bytes_of({'A', 0, 0, 0, 0, 0, 2, 1, 2, 0, 0, 0, 0, 0}), "Cumul table truncated"},
        {bad_sum, "Cumul sum mismatch: expected 4096, got 4095"},
        {bytes_of({'A', 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0}), "State not found"},
        {bytes_of({'A', 0, 0, 0, 5, 0, 0, 0, 0, 0x10, 0, 0, 0x80, 0, 0}), "rANS block has no symbols for 5 values"},
        {entry_high, "Cumul table entry 8192 above 4096"},
        {good, "rANS block claims 100 symbols, limit 99"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_rle_rans(c.block, 99).error(), c.error);
    EXPECT_EQ(open_rans_block(bytes_of({'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 99).error(),
              "Invalid rANS magic: expected 0x41, got 0x42");
}

TEST(RleRans, PayloadErrors) {
    EXPECT_EQ(decode_rle_rans({}, 10).error(), "Empty input");
    EXPECT_EQ(decode_rle_rans(bytes_of({'Z', 1}), 10).error(), "Unknown format: magic=0x5A");
    EXPECT_EQ(decode_rle_rans(bytes_of({'a'}), 10).error(), "Compressed data too short");
    // An 'a' payload whose inner block does not hold a run-length stream.
    const Bytes inner = test::cat(bytes_of({'a'}), rans_encode(bytes_of({'X', 1, 2, 3, 4, 5})));
    EXPECT_EQ(decode_rle_rans(inner, 10).error(), "RLE_RANS: inner data not RLE format");
    // The inner block of a payload for T bytes may hold at most 5 + 2T symbols.
    const Bytes rle = encode_rle(Bytes(10, 1));
    const Bytes ok = test::cat(bytes_of({'a'}), rans_encode(rle));
    EXPECT_EQ(decode_rle_rans(ok, 10).value(), Bytes(10, 1));
    EXPECT_FALSE(decode_rle_rans(test::cat(bytes_of({'a'}), rans_encode(Bytes(26, 'R'))), 10));
}

TEST(RleOps, Table) {
    auto run = [](size_t n, uint8_t v) { return Bytes(n, v); };
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{}, {}},
        {bytes_of({5}), bytes_of({5})},
        {run(3, 0), bytes_of({0x82})},
        {run(64, 0), bytes_of({0xBF})},
        {run(65, 0), bytes_of({0xE0, 0x40})},
        {run(320, 0), bytes_of({0xE0, 0x3F})},
        {run(321, 0), bytes_of({0xE0, 0x3F, 0x00})},
        {run(322, 0), bytes_of({0xE0, 0x3F, 0x00, 0x00})},
        {run(3, 5), bytes_of({0xC2, 0x05})},
        {run(34, 0x7F), bytes_of({0xA1, 0x7F})},
        {run(100, 0x81), bytes_of({0xF0, 99, 0x81})},
        {run(100, 9), bytes_of({0xFF, 99, 9})},
        {bytes_of({1, 2, 3, 3, 3}), bytes_of({1, 2, 0xC2, 3})},
        {bytes_of({9, 9}), bytes_of({9, 9})},
        {bytes_of({1, 2, 2, 3}), bytes_of({1, 2, 2, 3})},  // pairs inside a literal stretch stay literal
    };
    for (const auto& c : cases) EXPECT_EQ(encode_rle_ops(c.in), c.out);
    // A literal stretch stops after 255 bytes.
    Bytes lit(300);
    for (size_t i = 0; i < lit.size(); ++i) lit[i] = uint8_t(i * 7 % 251);
    EXPECT_EQ(encode_rle_ops(lit), lit);
}

}  // namespace
}  // namespace qpx

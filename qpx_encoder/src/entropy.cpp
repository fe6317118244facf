// Static order-0 rANS (byte-wise renormalisation, 12-bit table) and the RLE_RANS payload.
#include "entropy.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bytes.h"
#include "qpx/strf.h"
#include "rle.h"

namespace qpx {
namespace {

constexpr uint32_t kMaxWeight = 65520;
constexpr size_t kRleRansMinInput = 2048;  // below this, the 'R' form alone

// Frequencies (summing to 4096) for the symbols' weights. The carried-remainder pass lifts symbols
// that would get no slot to one slot; the last symbol then absorbs the surplus. When that would leave
// it without a slot, the surplus is instead taken from the largest frequencies, none going below 1.
std::vector<uint32_t> normalise(const std::vector<uint32_t>& weights) {
    uint64_t total = 0;
    for (uint32_t w : weights) total += w;
    std::vector<uint32_t> freq(weights.size());
    uint64_t carry = 0;
    uint64_t sum = 0;
    for (size_t k = 0; k < weights.size(); ++k) {
        const uint64_t t = uint64_t(weights[k]) * kRansTotal + carry;
        uint64_t q = t / total;
        carry = t % total;
        if (q == 0) {
            q = 1;
            carry = t - 1;
        }
        freq[k] = uint32_t(q);
        sum += q;
    }
    const uint64_t excess = sum - kRansTotal;  // the pass never hands out fewer than 4096 slots
    if (excess < freq.back()) {
        freq.back() -= uint32_t(excess);  // C[n] forced to 4096
        return freq;
    }
    for (uint64_t left = excess; left > 0; --left) {
        auto largest = std::max_element(freq.begin(), freq.end());  // first of equals
        --*largest;
    }
    return freq;
}

}  // namespace

RansTable rans_table(const std::array<uint64_t, 256>& counts) {
    RansTable table;
    std::vector<uint32_t> weights;
    for (int v = 0; v < 256; ++v) {
        if (counts[v] == 0) continue;
        table.symbols.push_back(uint8_t(v));
        weights.push_back(uint32_t(std::min<uint64_t>(counts[v], kMaxWeight)));
    }
    if (table.symbols.empty()) {
        table.symbols.push_back(0);
        weights.push_back(1);
    }
    const std::vector<uint32_t> freq = normalise(weights);
    table.cumul.assign(freq.size() + 1, 0);
    for (size_t k = 0; k < freq.size(); ++k) table.cumul[k + 1] = table.cumul[k] + freq[k];
    return table;
}

Bytes rans_encode(ByteSpan input) {
    std::array<uint64_t, 256> counts{};
    for (uint8_t b : input) ++counts[b];
    const RansTable table = rans_table(counts);
    const std::vector<uint8_t>& symbols = table.symbols;
    const std::vector<uint32_t>& cumul = table.cumul;

    std::array<uint16_t, 256> index{};
    for (size_t k = 0; k < symbols.size(); ++k) index[symbols[k]] = uint16_t(k);

    Bytes renorm;
    renorm.reserve(input.size() / 2 + 16);
    uint32_t x = kRansLower;
    for (size_t i = input.size(); i-- > 0;) {
        const uint16_t s = index[input[i]];
        x = rans_encode_step(x, cumul[s + 1] - cumul[s], cumul[s], [&](uint8_t b) { renorm.push_back(b); });
    }

    Bytes out;
    out.reserve(15 + 5 * symbols.size() + renorm.size());
    put_u8(out, kRansTag);
    put_be32(out, uint32_t(input.size()));
    put_be16(out, uint16_t(symbols.size()));
    put_bytes(out, symbols);
    for (uint32_t c : cumul) put_be32(out, c);
    put_bytes(out, renorm);
    put_be32(out, x);
    return out;
}

namespace {

// Gives each slot its owner, the last symbol j with C[j] <= slot < C[j+1] (symbol 0 when none is), in
// one pass over the table and one over the slots. With every C[k] at most 4096 and C[n] = 4096, that
// owner is simply the last j < n with C[j] <= slot: every entry after C[j] is above the slot, C[j+1]
// included, so j's range holds the slot and no later symbol's does.
void paint_slots(RansDecoder& dec) {
    const size_t n = dec.symbols.size();
    auto owner = [&](size_t j) {
        return RansSlot{dec.cumul[j + 1] - dec.cumul[j], uint16_t(dec.cumul[j]), dec.symbols[j]};
    };
    std::array<int32_t, kRansTotal> last_from{};  // the last j < n with C[j] = slot, or -1
    last_from.fill(-1);
    for (size_t j = 0; j < n; ++j)
        if (dec.cumul[j] < kRansTotal) last_from[dec.cumul[j]] = int32_t(j);
    int32_t j = -1;
    RansSlot current = owner(0);  // also the owner of the slots below every entry
    for (uint32_t s = 0; s < kRansTotal; ++s) {
        if (last_from[s] > j) {
            j = last_from[s];
            current = owner(size_t(j));
        }
        dec.slots[s] = current;
    }
}

// The symbol of a table whose 4096 slots all belong to one symbol of frequency 4096 from slot 0.
std::optional<uint8_t> constant_symbol(const RansDecoder& dec) {
    const RansSlot first = dec.slots[0];
    if (dec.symbols.empty() || first.freq != kRansTotal || first.start != 0) return std::nullopt;
    for (const RansSlot& s : dec.slots)
        if (s.freq != first.freq || s.start != first.start || s.symbol != first.symbol) return std::nullopt;
    return first.symbol;
}

// The header and table of a block of `size` bytes whose first bytes are `head` (the whole block, or at
// least its header and table): the count, the symbols, C and the slots. Fails with the reader's texts.
Result<RansDecoder> read_table(ByteSpan head, uint64_t size) {
    const size_t len = head.size();
    if (size < 14 || len < 7) return Error{"Compressed data too short"};
    if (head[0] != kRansTag)
        return Error{strf("Invalid rANS magic: expected 0x{:02X}, got 0x{:02X}", kRansTag, head[0])};
    const uint32_t count = load_be32(head.data() + 1);
    const size_t n = load_be16(head.data() + 5);
    if (len < 7 + n) return Error{"Symbol list truncated"};
    if (len < 7 + n + 4 * (n + 1)) return Error{"Cumul table truncated"};

    RansDecoder dec;
    dec.symbols.assign(head.begin() + 7, head.begin() + 7 + n);
    dec.cumul.resize(n + 1);
    for (size_t k = 0; k <= n; ++k) dec.cumul[k] = load_be32(head.data() + 7 + n + 4 * k);
    if (dec.cumul[n] != kRansTotal)
        return Error{strf("Cumul sum mismatch: expected {}, got {}", kRansTotal, dec.cumul[n])};
    for (size_t k = 0; k <= n; ++k)
        if (dec.cumul[k] > kRansTotal) return Error{strf("Cumul table entry {} above {}", dec.cumul[k], kRansTotal)};
    if (n > 0) paint_slots(dec);
    dec.constant = constant_symbol(dec);

    if (size < 11 + 5 * uint64_t(n) + 4) return Error{"State not found"};
    if (n == 0 && count > 0) return Error{strf("rANS block has no symbols for {} values", count)};
    dec.count = count;
    return dec;
}

}  // namespace

// The ceiling's derivation. Let b = f - 1. A step from a state x >= 2^23 through a slot of frequency F <= f
// that lies in its symbol's range (x = 4096q + s, S <= s < S + F) leaves y = Fq + s - S, and as s - S <= b,
// y - b <= (F / 4096)(x - b): x - b shrinks by f / 4096 or more per symbol. Reading m bytes then gives
// x' < 256^m (y + 1) <= 256^m (x - b)(f / 4096)(1 + 4096 / (2^23 - b)): a step that reads bytes loses at
// most log2(1 + 4096 / (2^23 - b)) < 2^-10.4 bits beyond their 8 each. The state rule keeps the state
// before each symbol after the first at 2^23 or more, and the first step leaves less than 2^32 · 256^m.
// So N symbols with L bytes satisfy
//   (N - 2) log2(4096 / f) < 32 - log2(2^23 - b) + L (8 + log2(1 + 4096 / (2^23 - b))).
// Every slot of an ascending table lies in its symbol's range, so no block the encoder writes exceeds
// this. A table that is not ascending may have slots outside their range, whose steps can keep or raise
// the state; for it, as for a table with no frequency below 4096 but 0 or wrapped ones (taken as f = 1),
// the ceiling only bounds the work by the bytes. Doubles with log1p err by a few units of 2^-53; the
// margin of 2^-40 and one symbol covers that.
uint64_t rans_ceiling(uint64_t renorm_bytes, uint32_t f) {
    if (f == 0) f = 1;
    const double least = double(kRansLower - (f - 1));  // 2^23 - b
    const double per_symbol = std::log1p(double(kRansTotal - f) / f) / std::numbers::ln2;
    const double per_byte = 8 + std::log1p(kRansTotal / least) / std::numbers::ln2;
    const double first = 32 - std::log2(least);
    const double bound = (first + double(renorm_bytes) * per_byte) / per_symbol;
    const double safe = bound * (1 + 0x1p-40) + 1;
    return safe < 0x1p62 ? 2 + uint64_t(safe) : UINT64_MAX;
}

namespace {

// The ceiling of a block of `size` bytes with this table; none for a constant block.
uint64_t block_ceiling(const RansDecoder& dec, uint64_t size) {
    uint32_t f = 0;
    for (const RansSlot& s : dec.slots)
        if (s.freq < kRansTotal && s.freq > f) f = s.freq;
    if (f == 0 && dec.constant) return UINT64_MAX;
    return rans_ceiling(size - (15 + 5 * uint64_t(dec.symbols.size())), f);
}

Error bytes_end(uint32_t count) {
    return Error{strf("the block's bytes end before its {} symbols", count)};
}

}  // namespace

Result<RansDecoder> open_rans_block(ByteSpan block, uint64_t max_symbols) {
    auto dec = read_table(block, block.size());
    if (!dec) return dec.err();
    const uint32_t count = dec->count;
    if (count > max_symbols) return Error{strf("rANS block claims {} symbols, limit {}", count, max_symbols)};
    if (count > block_ceiling(*dec, block.size())) return bytes_end(count);
    dec->block = block;
    dec->state = load_be32(block.data() + block.size() - 4);
    dec->read_pos = block.size() - 4;
    dec->lower_bound = 11 + 5 * dec->symbols.size();
    dec->remaining = count;
    return dec;
}

Result<RansBlockFacts> read_rans_block(ByteSpan head, uint64_t size) {
    auto dec = read_table(head, size);
    if (!dec) return dec.err();
    RansBlockFacts facts;
    facts.count = dec->count;
    facts.ceiling = block_ceiling(*dec, size);
    facts.constant = dec->constant;
    return facts;
}

Result<RansBlockFacts> read_rans_block(ByteSpan block) {
    return read_rans_block(block, block.size());
}

namespace {

// Decodes symbols one at a time from a decoder's state. The state, the read position and the count
// are kept here and written back when the reader ends: the bytes a caller stores may alias anything, so
// fields of the decoder would be reloaded after every symbol. A state below 2^23 with no byte left to
// raise it ends the block: when symbols remain, the reader has failed and has none left to give.
// A constant block's step keeps any state and each slot gives its one symbol, so its reader runs from
// 2^23 instead of the block's state: it reads no byte and never runs out, whatever the state.
class SymbolReader {
public:
    explicit SymbolReader(RansDecoder& dec)
        : dec_(dec),
          slots_(dec.slots.data()),
          bytes_(dec.block.data()),
          lower_(dec.lower_bound),
          x_(dec.constant ? kRansLower : dec.state),
          pos_(dec.read_pos),
          remaining_(dec.remaining) {}
    ~SymbolReader() {
        if (!dec_.constant) dec_.state = x_;
        dec_.read_pos = pos_;
        dec_.remaining = remaining_;
    }
    SymbolReader(const SymbolReader&) = delete;
    SymbolReader& operator=(const SymbolReader&) = delete;

    uint32_t remaining() const { return remaining_; }
    bool failed() const { return failed_; }
    Error error() const { return bytes_end(dec_.count); }

    // One symbol; only while remaining() > 0.
    uint8_t next() {
        const uint32_t s = x_ & (kRansTotal - 1);
        const RansSlot slot = slots_[s];
        x_ = slot.freq * (x_ >> 12) + s - slot.start;  // unsigned: a malformed table wraps, never traps
        while (x_ < kRansLower) {
            if (pos_ == lower_) [[unlikely]] {
                ran_out();
                break;
            }
            x_ = (x_ << 8) | bytes_[--pos_];
        }
        --remaining_;
        return slot.symbol;
    }

private:
    void ran_out() {
        if (remaining_ > 1) {
            failed_ = true;
            remaining_ = 1;
        }
    }

    RansDecoder& dec_;
    const RansSlot* slots_;
    const uint8_t* bytes_;
    size_t lower_;
    uint32_t x_;
    size_t pos_;
    uint32_t remaining_;
    bool failed_ = false;
};

// The 'a' form: the run-length stream is expanded as its bytes come out of the block, so it is never
// held whole. The checks and texts are those of decoding the block and then decode_rle: a pair of count
// 0 ends the reading at once, so the pairs read are at most the bytes made.
Result<Bytes> decode_rle_in_block(RansDecoder& dec, uint64_t max_len, StopPoll& stop) {
    if (dec.remaining <= 4) return Error{"RLE_RANS: inner data not RLE format"};
    SymbolReader read(dec);
    uint8_t head[5] = {};
    for (size_t k = 0; k < 5 && !read.failed(); ++k) head[k] = read.next();
    if (read.failed()) return read.error();
    if (head[0] != kRleTag) return Error{"RLE_RANS: inner data not RLE format"};
    const uint32_t n = load_le32(head + 1);
    if (n > max_len) return Error{strf("RLE length {} exceeds limit {}", n, max_len)};
    // Runs are written into a sized output: n bytes (within the caller's limit), or fewer when the
    // pairs left cannot make n (at most 255 bytes each), and then the count below fails.
    auto zeroed = zeroed_bytes(size_t(std::min<uint64_t>(n, uint64_t(read.remaining() / 2) * 255)), stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    size_t made = 0;
    for (uint64_t pair = 0; read.remaining() >= 2 && made < n; ++pair) {
        const uint8_t value = read.next();
        if (read.failed()) break;
        const uint8_t count = read.next();
        if (count == 0 && !read.failed()) return run_of_none(pair);
        const size_t take = std::min<size_t>(count, n - made);
        std::fill_n(out.data() + made, take, value);
        made += take;
        if (stop(take + 2)) return stopped_error();
    }
    if (read.failed()) return read.error();
    if (made != n) return Error{strf("RLE size mismatch: expected {}, got {}", n, made)};
    return std::move(out);
}

}  // namespace

Status rans_decode_into(RansDecoder& dec, std::span<uint8_t> out, StopPoll& stop) {
    SymbolReader read(dec);
    uint8_t* to = out.data();
    // In runs of a poll step, so that the symbol loop itself counts nothing. A reader whose bytes run
    // out has no symbols left.
    for (size_t at = 0; read.remaining() > 0;) {
        const size_t run = size_t(std::min<uint64_t>(read.remaining(), kStopPollStep));
        for (const size_t end = at + run; at < end && read.remaining() > 0; ++at) to[at] = read.next();
        if (stop(run)) return stopped_error();
    }
    if (read.failed()) return read.error();
    return {};
}

Result<Bytes> rans_decode_symbols(RansDecoder& dec, StopPoll& stop) {
    auto zeroed = zeroed_bytes(dec.remaining, stop);
    if (!zeroed) return zeroed.err();
    if (auto st = rans_decode_into(dec, *zeroed, stop); !st) return st.err();
    return std::move(*zeroed);
}

Result<Bytes> rans_decode_symbols(RansDecoder& dec) {
    StopPoll never;
    return rans_decode_symbols(dec, never);
}

Bytes encode_rle_rans(ByteSpan input) {
    if (input.size() < kRleRansMinInput) return encode_rle(input);
    Bytes a = rans_encode(input);
    Bytes b{kRleRansTag};
    put_bytes(b, rans_encode(encode_rle(input)));
    return b.size() < a.size() ? b : a;
}

Result<Bytes> decode_rle_rans(ByteSpan payload, uint64_t max_len, StopPoll& stop) {
    if (payload.empty()) return Error{"Empty input"};
    switch (payload[0]) {
        case kRansTag: {
            auto dec = open_rans_block(payload, max_len);
            if (!dec) return dec.err();
            return rans_decode_symbols(*dec, stop);
        }
        case kRleRansTag: {
            // The run-length stream of max_len bytes is at most 5 + 2 * max_len bytes long.
            const uint64_t inner_max = checked_add(5, checked_mul(max_len, 2).value_or(UINT64_MAX)).value_or(UINT64_MAX);
            auto dec = open_rans_block(payload.subspan(1), inner_max);
            if (!dec) return dec.err();
            return decode_rle_in_block(*dec, max_len, stop);
        }
        case kRleTag:
            return decode_rle(payload, max_len, &stop);
        default:
            return Error{strf("Unknown format: magic=0x{:02X}", payload[0])};
    }
}

uint64_t rle_rans_room(ByteSpan payload, uint64_t max_len) {
    if (payload.empty()) return 0;
    switch (payload[0]) {
        case kRansTag: {
            auto dec = open_rans_block(payload, max_len);
            return dec ? dec->remaining : 0;
        }
        case kRleRansTag: {
            const uint64_t inner_max =
                checked_add(5, checked_mul(max_len, 2).value_or(UINT64_MAX)).value_or(UINT64_MAX);
            auto dec = open_rans_block(payload.subspan(1), inner_max);
            if (!dec || dec->remaining <= 4) return 0;
            const uint32_t count = dec->remaining;
            dec->remaining = 5;
            auto head = rans_decode_symbols(*dec);
            if (!head || (*head)[0] != kRleTag) return 0;
            const uint64_t n = load_le32(head->data() + 1);
            return n > max_len ? 0 : std::min<uint64_t>(n, uint64_t((count - 5) / 2) * 255);
        }
        case kRleTag: {
            if (payload.size() <= 4) return 0;
            const uint64_t n = load_le32(payload.data() + 1);
            return n > max_len ? 0 : n;
        }
        default:
            return 0;
    }
}

Result<Bytes> decode_rle_rans(ByteSpan payload, uint64_t max_len, const StopTest& stop) {
    StopPoll poll(stop);
    return decode_rle_rans(payload, max_len, poll);
}

}  // namespace qpx

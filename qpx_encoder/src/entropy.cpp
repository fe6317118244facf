// Static order-0 rANS (byte-wise renormalisation, 12-bit table) and the RLE_RANS payload.
#include "entropy.h"

#include <algorithm>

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

Bytes rans_encode(ByteSpan input) {
    std::array<uint64_t, 256> counts{};
    for (uint8_t b : input) ++counts[b];

    std::vector<uint8_t> symbols;
    std::vector<uint32_t> weights;
    for (int v = 0; v < 256; ++v) {
        if (counts[v] == 0) continue;
        symbols.push_back(uint8_t(v));
        weights.push_back(uint32_t(std::min<uint64_t>(counts[v], kMaxWeight)));
    }
    if (symbols.empty()) {
        symbols.push_back(0);
        weights.push_back(1);
    }
    const std::vector<uint32_t> freq = normalise(weights);
    std::vector<uint32_t> cumul(freq.size() + 1, 0);
    for (size_t k = 0; k < freq.size(); ++k) cumul[k + 1] = cumul[k] + freq[k];

    std::array<uint16_t, 256> index{};
    for (size_t k = 0; k < symbols.size(); ++k) index[symbols[k]] = uint16_t(k);

    Bytes renorm;
    renorm.reserve(input.size() / 2 + 16);
    uint32_t x = kRansLower;
    for (size_t i = input.size(); i-- > 0;) {
        const uint16_t s = index[input[i]];
        const uint32_t f = freq[s];
        const uint32_t c = cumul[s];
        const uint32_t x_max = f << 19;  // ((kRansLower >> 12) << 8) * f
        while (x >= x_max) {
            renorm.push_back(uint8_t(x));
            x >>= 8;
        }
        x = (x / f) * kRansTotal + (x % f) + c;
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

Result<RansDecoder> open_rans_block(ByteSpan block, uint64_t max_symbols) {
    const size_t len = block.size();
    if (len < 14) return Error{"Compressed data too short"};
    if (block[0] != kRansTag) return Error{strf("Invalid rANS magic: expected 0x{:02X}, got 0x{:02X}", kRansTag, block[0])};
    const uint32_t count = load_be32(block.data() + 1);
    const size_t n = load_be16(block.data() + 5);
    if (len < 7 + n) return Error{"Symbol list truncated"};
    if (len < 7 + n + 4 * (n + 1)) return Error{"Cumul table truncated"};

    RansDecoder dec;
    dec.block = block;
    dec.symbols.assign(block.begin() + 7, block.begin() + 7 + n);
    dec.cumul.resize(n + 1);
    for (size_t k = 0; k <= n; ++k) dec.cumul[k] = load_be32(block.data() + 7 + n + 4 * k);
    if (dec.cumul[n] != kRansTotal)
        return Error{strf("Cumul sum mismatch: expected {}, got {}", kRansTotal, dec.cumul[n])};
    for (size_t k = 0; k <= n; ++k)
        if (dec.cumul[k] > kRansTotal) return Error{strf("Cumul table entry {} above {}", dec.cumul[k], kRansTotal)};
    if (n > 0) {
        auto owner = [&](size_t j) {
            return RansSlot{dec.cumul[j + 1] - dec.cumul[j], uint16_t(dec.cumul[j]), dec.symbols[j]};
        };
        // An ascending table from 0 to 4096 gives every slot an owner; any other leaves gaps to symbol 0.
        bool ascending = dec.cumul[0] == 0;
        for (size_t k = 0; k < n && ascending; ++k) ascending = dec.cumul[k] <= dec.cumul[k + 1];
        if (!ascending) dec.slots.fill(owner(0));
        for (size_t j = 0; j < n; ++j) {
            const RansSlot o = owner(j);
            for (uint32_t s = dec.cumul[j]; s < dec.cumul[j + 1]; ++s) dec.slots[s] = o;
        }
    }

    if (len < 11 + 5 * n + 4) return Error{"State not found"};
    if (n == 0 && count > 0) return Error{strf("rANS block has no symbols for {} values", count)};
    if (count > max_symbols) return Error{strf("rANS block claims {} symbols, limit {}", count, max_symbols)};
    dec.state = load_be32(block.data() + len - 4);
    dec.read_pos = len - 4;
    dec.lower_bound = 11 + 5 * n;
    dec.remaining = count;
    return dec;
}

std::optional<uint8_t> constant_symbol(const RansDecoder& dec) {
    const RansSlot first = dec.slots[0];
    if (dec.symbols.empty() || first.freq != kRansTotal || first.start != 0) return std::nullopt;
    for (const RansSlot& s : dec.slots)
        if (s.freq != first.freq || s.start != first.start || s.symbol != first.symbol) return std::nullopt;
    return first.symbol;
}

Result<RansBlockFacts> read_rans_block(ByteSpan block) {
    auto dec = open_rans_block(block, UINT64_MAX);
    if (!dec) return dec.err();
    RansBlockFacts facts;
    facts.count = dec->remaining;
    facts.constant = constant_symbol(*dec);
    return facts;
}

namespace {

// Decodes symbols one at a time from a decoder's state. The state, the read position and the count
// are kept here and written back when the reader ends: the bytes a caller stores may alias anything, so
// fields of the decoder would be reloaded after every symbol.
class SymbolReader {
public:
    explicit SymbolReader(RansDecoder& dec)
        : dec_(dec),
          slots_(dec.slots.data()),
          bytes_(dec.block.data()),
          lower_(dec.lower_bound),
          x_(dec.state),
          pos_(dec.read_pos),
          remaining_(dec.remaining) {}
    ~SymbolReader() {
        dec_.state = x_;
        dec_.read_pos = pos_;
        dec_.remaining = remaining_;
    }
    SymbolReader(const SymbolReader&) = delete;
    SymbolReader& operator=(const SymbolReader&) = delete;

    uint32_t remaining() const { return remaining_; }

    uint8_t next() {
        const uint32_t s = x_ & (kRansTotal - 1);
        const RansSlot slot = slots_[s];
        x_ = slot.freq * (x_ >> 12) + s - slot.start;  // unsigned: a malformed table wraps, never traps
        while (x_ < kRansLower && pos_ > lower_) x_ = (x_ << 8) | bytes_[--pos_];
        --remaining_;
        return slot.symbol;
    }

private:
    RansDecoder& dec_;
    const RansSlot* slots_;
    const uint8_t* bytes_;
    size_t lower_;
    uint32_t x_;
    size_t pos_;
    uint32_t remaining_;
};

// The 'a' form: the run-length stream is expanded as its bytes come out of the block, so it is never
// held whole. The checks and texts are those of decoding the block and then decode_rle.
Result<Bytes> decode_rle_in_block(RansDecoder& dec, uint64_t max_len, StopPoll& stop) {
    if (dec.remaining <= 4) return Error{"RLE_RANS: inner data not RLE format"};
    SymbolReader read(dec);
    uint8_t head[5];
    for (uint8_t& b : head) b = read.next();
    if (head[0] != kRleTag) return Error{"RLE_RANS: inner data not RLE format"};
    const uint32_t n = load_le32(head + 1);
    if (n > max_len) return Error{strf("RLE length {} exceeds limit {}", n, max_len)};
    // Runs are written into a sized output: n bytes (within the caller's limit), or fewer when the
    // pairs left cannot make n (at most 255 bytes each), and then the count below fails.
    auto zeroed = zeroed_bytes(size_t(std::min<uint64_t>(n, uint64_t(read.remaining() / 2) * 255)), stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    size_t made = 0;
    while (read.remaining() >= 2 && made < n) {
        const uint8_t value = read.next();
        const uint8_t count = read.next();
        const size_t take = std::min<size_t>(count, n - made);
        std::fill_n(out.data() + made, take, value);
        made += take;
        if (stop(take + 2)) return stopped_error();
    }
    if (made != n) return Error{strf("RLE size mismatch: expected {}, got {}", n, made)};
    return std::move(out);
}

}  // namespace

Result<Bytes> rans_decode_symbols(RansDecoder& dec, StopPoll& stop) {
    auto zeroed = zeroed_bytes(dec.remaining, stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    SymbolReader read(dec);
    // In runs of a poll step, so that the symbol loop itself counts nothing.
    for (size_t at = 0; at < out.size();) {
        const size_t run = size_t(std::min<uint64_t>(out.size() - at, kStopPollStep));
        for (const size_t end = at + run; at < end; ++at) out[at] = read.next();
        if (stop(run)) return stopped_error();
    }
    return std::move(out);
}

Bytes rans_decode_symbols(RansDecoder& dec) {
    StopPoll never;
    return std::move(rans_decode_symbols(dec, never)).value();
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

Result<Bytes> decode_rle_rans(ByteSpan payload, uint64_t max_len, const StopTest& stop) {
    StopPoll poll(stop);
    return decode_rle_rans(payload, max_len, poll);
}

}  // namespace qpx

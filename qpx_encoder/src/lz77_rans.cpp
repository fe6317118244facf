// LZ77+rANS stream (0x9A): writer and reader.
//
//   0  "VRW\0"   4  0x9A   5  width u16 BE   7  height u16 BE
//   9  zlib stream (level 9) of the token block; all its integers are u32 little-endian:
//        0         literal count
//        4         match count
//        8         T, bytes of type bits = (tokens + 7) / 8
//        12        type bits, one per token, most significant bit first: 1 match, 0 literal
//        12+T      A, then A bytes: RLE_RANS of the literal bytes
//        16+T+A    B, then B bytes: RLE_RANS of one byte per match, length - 3 (lengths 3..258)
//        20+T+A+B  C, then C bytes: RLE_RANS of two bytes per match, distance u16 LE (1..65535)
//      The block is 24 + T + A + B + C bytes.
//
// The reader checks the lengths in that order, then that the counts can make W x H x 3 bytes before it
// decodes a value stream (each capped at the count it stands for) or allocates the output; copies may
// overlap their own output. Literals, lengths or distances left over are not checked.
#include "lz77_rans.h"

#include <algorithm>

#include "bytes.h"
#include "deflate.h"
#include "entropy.h"
#include "framing.h"
#include "lz77.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr uint64_t kMinMatch = 3;
// Slack of the kept token block beyond 2 bytes per output byte and the type bits: the writer's
// RLE_RANS streams take at most 2 bytes per value plus 1,295 bytes of header and table each.
constexpr uint64_t kTokenBlockSlack = 8192;

// The token block of `pixels`, built as the tokeniser hands the tokens over (no token list is kept).
Bytes token_block(ByteSpan pixels) {
    Bytes lits, lens, dists, bits;
    uint64_t tokens = 0;
    uint32_t matches = 0;
    tokenize_lz77_into(pixels, lz77_params_for(pixels.size()), [&](const Lz77Token& t) {
        if (tokens % 8 == 0) bits.push_back(0);
        if (t.is_match()) {
            bits.back() = uint8_t(bits.back() | (0x80u >> (tokens % 8)));
            lens.push_back(uint8_t(t.length - kMinMatch));
            put_le16(dists, uint16_t(t.distance));
            ++matches;
        } else {
            lits.push_back(t.literal);
        }
        ++tokens;
    });
    // Each value stream is replaced by its RLE_RANS form as soon as it is made.
    auto rle_rans = [](Bytes& values) {
        Bytes coded = encode_rle_rans(values);
        Bytes().swap(values);
        return coded;
    };
    const uint32_t lit_count = uint32_t(lits.size());
    const Bytes a = rle_rans(lits), b = rle_rans(lens), c = rle_rans(dists);
    Bytes block;
    block.reserve(24 + bits.size() + a.size() + b.size() + c.size());
    put_le32(block, lit_count);
    put_le32(block, matches);
    put_le32(block, uint32_t(bits.size()));
    put_bytes(block, bits);
    for (const Bytes* v : {&a, &b, &c}) {
        put_le32(block, uint32_t(v->size()));
        put_bytes(block, *v);
    }
    return block;
}

// Reads the token block's length fields in order; a field past the inflated total gives the stream
// kind's truncation text, one past the kept bytes (of a block longer than they are) the size error.
class BlockCursor {
public:
    BlockCursor(ByteSpan kept, uint64_t total, std::string too_large)
        : kept_(kept), total_(total), too_large_(std::move(too_large)) {}

    // Skips `n` bytes; `what` names them in the truncation text.
    Status skip(uint64_t n, const char* what) {
        auto end = checked_add(pos_, n);
        if (!end || *end > total_) return Error{strf("LZ77+rANS: {} truncated", what)};
        pos_ = *end;
        return {};
    }
    Result<uint32_t> u32(const char* what) {
        const uint64_t at = pos_;
        if (auto st = skip(4, what); !st) return st.err();
        if (pos_ > kept_.size()) return Error{too_large_};
        return load_le32(kept_.data() + at);
    }
    // The next `n` bytes, which must lie in the kept part.
    Result<ByteSpan> span(uint64_t n, const char* what) {
        const uint64_t at = pos_;
        if (auto st = skip(n, what); !st) return st.err();
        if (pos_ > kept_.size()) return Error{too_large_};
        return kept_.subspan(size_t(at), size_t(n));
    }

private:
    ByteSpan kept_;
    uint64_t total_;
    std::string too_large_;
    uint64_t pos_ = 12;
};

}  // namespace

Result<EncodeResult> encode_lz77_rans(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget) {
    if (exceeds_compact_sides(width, height))
        return Error{strf("LZ77+rANS: image {}x{} does not fit a compact stream", width, height)};
    if (pixels.size() > UINT32_MAX) return Error{strf("LZ77+rANS: {} bytes do not fit 32-bit counts", pixels.size())};
    const Bytes block = token_block(pixels);
    Bytes stream = write_marker_header(marker::LZ77Rans, width, height);
    if (budget <= stream.size() || !zlib_compress_append(stream, block, 9, budget - stream.size()))
        return Error{strf("LZ77+rANS: stream longer than {} bytes", budget)};
    return make_encode_result(std::move(stream), method::LZ77Rans{}, pixels.size());
}

Result<DecodedImage> decode_lz77_rans(ByteSpan s, const DecodeContext& ctx) {
    if (s.size() <= 8) return Error{"LZ77+rANS: data too short for header"};
    if (!has_magic(s)) return Error{"LZ77+rANS: invalid VRW magic"};
    if (s[4] != marker::LZ77Rans)
        return Error{strf("LZ77+rANS: expected marker 0x{:02X}, got 0x{:02X}", marker::LZ77Rans, s[4])};
    const auto [w, h] = read_marker_dims(s);
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();
    const uint64_t n = uint64_t(w) * h * 3;

    // Keep what a token block for n bytes can hold; one byte more tells a longer block.
    const uint64_t cap = 2 * n + (n + 7) / 8 + kTokenBlockSlack;
    auto z = zlib_inflate_view(s.subspan(kMarkerHeaderSize), cap, ZlibOutput::Growing, &ctx.stop);
    if (!z) return z.err("zlib decompress: ");
    const ByteSpan block = z->data();
    const uint64_t total = z->total();
    if (total == 0) {
        if (w != 0 && h != 0) return Error{"LZ77+rANS: zlib produced empty payload for non-zero dimensions"};
        return DecodedImage{Bytes{}, w, h, method::LZ77Rans{}};
    }
    if (total < 12) return Error{"LZ77+rANS: payload too short for header fields"};

    const uint64_t lit_count = load_le32(block.data());
    const uint64_t match_count = load_le32(block.data() + 4);
    const uint64_t t_len = load_le32(block.data() + 8);
    const uint64_t tokens = lit_count + match_count;
    const uint64_t bits_needed = (tokens + 7) / 8;
    if (tokens > 0 && t_len == 0) return Error{"LZ77+rANS: zero type_bits_len for non-zero token count"};
    if (t_len < bits_needed)
        return Error{strf("LZ77+rANS: type_bits_len {} too small for {} tokens (need {} bytes)", t_len, tokens, bits_needed)};

    // Of a block longer than the cap only one byte past it was read: a field past the kept bytes is then
    // the size error, never a truncation.
    BlockCursor cur(block, total > cap ? UINT64_MAX : total,
                    strf("LZ77+rANS: token block of {} bytes exceeds {} for a {}x{} image",
                         inflated_length_text(total, cap), cap, w, h));
    auto bits = cur.span(t_len, "type bits data");
    if (!bits) return bits.err();
    auto a = cur.u32("literals length header");
    if (!a) return a.err();
    auto lit_stream = cur.span(*a, "literals data");
    if (!lit_stream) return lit_stream.err();
    auto b = cur.u32("match lengths length header");
    if (!b) return b.err();
    auto len_stream = cur.span(*b, "match lengths data");
    if (!len_stream) return len_stream.err();
    auto c = cur.u32("match distances length header");
    if (!c) return c.err();
    auto dist_stream = cur.span(*c, "match distances data");
    if (!dist_stream) return dist_stream.err();

    // Every match makes at least 3 bytes: counts beyond that cannot make n bytes.
    if (lit_count + kMinMatch * match_count > n)
        return Error{strf("LZ77+rANS: {} literals and {} matches make more than {} bytes", lit_count, match_count, n)};

    auto lits = decode_rle_rans(*lit_stream, lit_count, ctx.stop);
    if (!lits) return lits.err("LZ77+rANS: literals decode: ");
    auto lens = decode_rle_rans(*len_stream, match_count, ctx.stop);
    if (!lens) return lens.err("LZ77+rANS: match lengths decode: ");
    auto dists = decode_rle_rans(*dist_stream, 2 * match_count, ctx.stop);
    if (!dists) return dists.err("LZ77+rANS: match distances decode: ");
    const uint64_t n_dists = dists->size() / 2;
    if (lits->size() != lit_count)
        return Error{strf("LZ77+rANS: literal count mismatch: expected {}, got {}", lit_count, lits->size())};
    if (lens->size() != match_count)
        return Error{strf("LZ77+rANS: match length count mismatch: expected {}, got {}", match_count, lens->size())};
    if (n_dists != match_count)
        return Error{strf("LZ77+rANS: match distance count mismatch: expected {}, got {}", match_count, n_dists)};

    // Bytes past n are counted, not written: such a stream fails once every token has been checked.
    auto zeroed = zeroed_bytes(size_t(n), ctx.stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    uint64_t len = 0;
    size_t li = 0, mi = 0;
    for (uint64_t t = 0; t < tokens; ++t) {
        const bool match = ((*bits)[size_t(t / 8)] >> (7 - t % 8)) & 1;
        if (!match) {
            if (li >= lits->size()) return Error{"LZ77+rANS: not enough literals"};
            if (len < n) out[size_t(len)] = (*lits)[li];
            ++li;
            ++len;
            if (ctx.stop(1)) return stopped_error();
            continue;
        }
        if (mi >= lens->size()) return Error{"LZ77+rANS: not enough match lengths"};
        if (mi >= n_dists) return Error{"LZ77+rANS: not enough match distances"};
        const uint64_t mlen = uint64_t((*lens)[mi]) + kMinMatch;
        const uint64_t d = load_le16(dists->data() + 2 * mi);
        ++mi;
        if (d == 0) return Error{"LZ77+rANS: match distance 0"};
        if (d > len) return Error{strf("LZ77+rANS: distance {} exceeds output length {}", d, len)};
        const uint64_t end = std::min(len + mlen, n);
        for (uint64_t p = len; p < end; ++p) out[size_t(p)] = out[size_t(p - d)];
        len += mlen;
        if (ctx.stop(mlen)) return stopped_error();
    }
    if (len != n) return Error{strf("LZ77+rANS: output of {} bytes, expected {}", len, n)};
    return DecodedImage{std::move(out), w, h, method::LZ77Rans{}};
}

DecodeMemory lz77_rans_memory(ByteSpan s) {
    if (s.size() <= 8) return {};
    const auto [w, h] = read_marker_dims(s);
    const uint64_t n = uint64_t(w) * h * 3;
    const ByteSpan payload = s.subspan(kMarkerHeaderSize);
    const uint64_t block = inflate_room(2 * n + (n + 7) / 8 + kTokenBlockSlack, payload.size());
    // The counts open the block: at most the picture's bytes (more is refused before any is decoded).
    uint64_t symbols = n;
    if (auto head = zlib_inflate(payload, 8); head && head->data.size() == 8) {
        const uint64_t lits = load_le32(head->data.data()), matches = load_le32(head->data.data() + 4);
        if (lits + kMinMatch * matches <= n) symbols = lits + 3 * matches;
    }
    return picture_and(w, h, held_add(block, symbols));
}

}  // namespace qpx

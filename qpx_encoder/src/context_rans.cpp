// ContextRans stream (0x9B), read only.
//
//   0  "VRW\0"   4  0x9B   5  width u16 BE   7  height u16 BE
//   9  zlib stream; inflated, either a RansBlock ('A' first) of the RGB bytes or the RGB bytes
//      themselves, rows top to bottom
//   Output starts mid-grey; the first min(W x H x 3, length) decoded bytes are copied over it. At most
//   W x H x 3 symbols are decoded; missing bytes stay grey and surplus ones are ignored (and not
//   inflated). An rANS block longer than any block for W x H x 3 symbols (2 bytes a symbol plus its
//   table) is rejected, and so is one whose bytes cannot carry its own count or end before the symbols
//   read (entropy.h).
#include "context_rans.h"

#include <algorithm>

#include "bytes.h"
#include "deflate.h"
#include "entropy.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

// Header, symbol list, table and final state of a RansBlock of up to 256 symbols.
constexpr uint64_t kRansBlockOverhead = 15 + 5 * 256;

// Copies `from` to `to` a poll step at a time.
Status copy_polled(ByteSpan from, uint8_t* to, StopPoll& stop) {
    return for_each_row(from.size(), kStopPollStep, stop, [&](uint64_t start, uint64_t end) {
        std::copy(from.begin() + start, from.begin() + end, to + start);
    });
}

}  // namespace

Result<DecodedImage> decode_context_rans(ByteSpan s, const DecodeContext& ctx) {
    if (s.size() <= 8) return Error{"ContextRans: data too short"};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return Error{strf("ContextRans: invalid dims {}x{}", w, h)};
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();
    const uint64_t n = uint64_t(w) * h * 3;
    // The first byte tells a rANS block, of which the longest valid one is read, from RGB bytes, of
    // which the first n are used.
    const ByteSpan payload = s.subspan(kMarkerHeaderSize);
    auto head = zlib_inflate(payload, 1, &ctx.stop);
    if (!head) return head.err("ContextRans zlib: ");
    const bool rans = !head->data.empty() && head->data[0] == kRansTag;
    const uint64_t cap = rans ? 2 * n + kRansBlockOverhead : n;
    auto z = zlib_inflate_view(payload, cap, ZlibOutput::Growing, &ctx.stop);
    if (!z) return z.err("ContextRans zlib: ");

    auto out = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!out) return out.err();
    std::fill(out->begin(), out->end(), uint8_t(128));
    const ByteSpan data = z->data();
    if (rans) {
        if (z->total() > cap)
            return Error{strf("ContextRans: rANS block of {} bytes exceeds {} for a {}x{} image",
                              inflated_length_text(z->total(), cap), cap, w, h)};
        auto dec = open_rans_block(data, UINT64_MAX);
        if (!dec) return dec.err("ContextRans rANS: ");
        dec->remaining = uint32_t(std::min<uint64_t>(dec->remaining, n));
        auto sym = rans_decode_symbols(*dec, ctx.stop);
        if (!sym) return sym.err("ContextRans rANS: ");
        if (auto st = copy_polled(*sym, out->data(), ctx.stop); !st) return st.err();
    } else {
        if (auto st =
                copy_polled(data.first(std::min<size_t>(data.size(), size_t(n))), out->data(), ctx.stop);
            !st)
            return st.err();
    }
    return DecodedImage{std::move(*out), w, h, method::RawZlib{}};
}

DecodeMemory context_rans_memory(ByteSpan s) {
    if (s.size() <= 8) return {};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return {};
    const uint64_t n = uint64_t(w) * h * 3;
    const ByteSpan payload = s.subspan(kMarkerHeaderSize);
    auto head = zlib_inflate(payload, 1);
    if (!head) return {};
    const bool rans = !head->data.empty() && head->data[0] == kRansTag;
    return picture_and(w, h, rans ? inflate_room(2 * n + kRansBlockOverhead, payload.size()) : 0);
}

}  // namespace qpx

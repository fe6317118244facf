// ContextRans stream (0x9B), read only.
//
//   0  "VRW\0"   4  0x9B   5  width u16 BE   7  height u16 BE
//   9  zlib stream; inflated, either a RansBlock ('A' first) of the RGB bytes or the RGB bytes
//      themselves, rows top to bottom
//   The first min(W x H x 3, length) decoded bytes are the picture's first bytes, the rest of it is
//   mid-grey. RGB bytes are inflated, and at most W x H x 3 symbols decoded, straight into the picture
//   (the inflated rANS block is held beside it while they are read); surplus bytes are ignored (and
//   not inflated). An rANS block longer than any block for W x H x 3 symbols (2 bytes a symbol plus its
//   table) is rejected, and so is one whose bytes cannot carry its own count or end before the symbols
//   read (entropy.h).
#include "context_rans.h"

#include <algorithm>
#include <optional>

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

// Sets the picture's bytes from `start` on to mid-grey, a poll step at a time.
Status grey_from(Bytes& picture, uint64_t start, StopPoll& stop) {
    return for_each_row(picture.size() - start, kStopPollStep, stop, [&](uint64_t from, uint64_t to) {
        std::fill(picture.begin() + ptrdiff_t(start + from), picture.begin() + ptrdiff_t(start + to),
                  uint8_t(128));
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

    // The symbols, or the bytes, go straight into the picture, whose bytes after them are then made
    // grey. The rANS block is inflated and opened before the picture is allocated.
    std::optional<InflatedView> z;
    std::optional<RansDecoder> dec;
    if (rans) {
        const uint64_t cap = 2 * n + kRansBlockOverhead;
        auto block = zlib_inflate_view(payload, cap, ZlibOutput::Growing, &ctx.stop);
        if (!block) return block.err("ContextRans zlib: ");
        if (block->total() > cap)
            return Error{strf("ContextRans: rANS block of {} bytes exceeds {} for a {}x{} image",
                              inflated_length_text(block->total(), cap), cap, w, h)};
        z = std::move(*block);
        auto opened = open_rans_block(z->data(), UINT64_MAX);
        if (!opened) return opened.err("ContextRans rANS: ");
        opened->remaining = uint32_t(std::min<uint64_t>(opened->remaining, n));
        dec = std::move(*opened);
    }
    auto out = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!out) return out.err();
    uint64_t made = 0;
    if (dec) {
        made = dec->remaining;
        if (auto st = rans_decode_into(*dec, *out, ctx.stop); !st) return st.err("ContextRans rANS: ");
    } else {
        auto total = zlib_inflate_into(payload, *out, &ctx.stop);
        if (!total) return total.err("ContextRans zlib: ");
        made = std::min<uint64_t>(*total, n);
    }
    if (auto st = grey_from(*out, made, ctx.stop); !st) return st.err();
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

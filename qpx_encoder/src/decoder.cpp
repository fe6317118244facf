// decode_image: length and magic checks, the container path and the marker switch.
#include "decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>

#include "bytes.h"
#include "color_cache.h"
#include "colorspace.h"
#include "context_rans.h"
#include "dct.h"
#include "deflate.h"
#include "delta.h"
#include "detectors.h"
#include "entropy.h"
#include "framing.h"
#include "hybrid.h"
#include "lz77_rans.h"
#include "p14_stream.h"
#include "paeth_predict.h"
#include "palette.h"
#include "png_filter.h"
#include "pred_grad.h"
#include "predictor14.h"
#include "qpx/strf.h"
#include "registry.h"
#include "smart_blocks.h"
#include "smart_dct.h"
#include "smooth_grad.h"
#include "stripe.h"
#include "subpal.h"

namespace qpx {
namespace {

// Header checks of the compact raw and delta streams (markers 0x80 to 0x86).
Result<DecodedImage> decode_compact_checked(ByteSpan stream, const DecodeContext& ctx) {
    // The caller has refused streams of 7 bytes or fewer, so the only length still too short for
    // both sides is exactly 8.
    if (stream.size() == 8) return Error{strf("Truncated header, {} bytes", 8)};
    const auto [w, h] = read_marker_dims(stream);
    // Zero sides are refused before the 9-byte test, so a bare 9-byte header with a zero side
    // reports its dimensions and not a truncation.
    if (w == 0 || h == 0) return Error{strf("Invalid dimensions: {}x{}", w, h)};
    if (stream.size() == 9) return Error{strf("Truncated header, {} bytes", 9)};
    return decode_compact(stream, ctx);
}

// The fixed error of a marker whose reader the codec does not have (registry.h), given before anything
// is read: nothing when the marker has a reader.
std::optional<Error> stub_error(ByteSpan stream) {
    // Reads byte 4 with no length check: both callers, decode_marker and refusal_at_once, come
    // here only with more than 7 bytes.
    const uint8_t m = stream[4];
    if (m >= marker::P14TFirst && m <= marker::P14TLast) return Error{"P14T decoder stub"};
    if (m >= marker::BlockPredictFirst && m <= marker::BlockPredictLast)
        return Error{"BlockPredict decoder stub"};
    if (m >= marker::GradShortFirst && m <= marker::GradShortLast)
        return Error{strf("GradShort decoder stub: {} bytes", stream.size())};
    if (m == marker::Tiled) return Error{"Tiled decoder stub"};
    return std::nullopt;
}

// Picks the reader from byte 4 alone. A new marker needs the same routing in marker_memory, or the
// memory reported for it will not match what its reader holds.
Result<DecodedImage> decode_marker(ByteSpan stream, const DecodeContext& ctx) {
    const uint8_t m = stream[4];
    if (m >= marker::Raw && m <= marker::GreyLast) return decode_compact_checked(stream, ctx);
    switch (m) {
        case marker::RepeatRow: return decode_repeat_row(stream, ctx);
        case marker::LinearGrad2D: return decode_linear_grad2d(stream, ctx);
        case marker::SmoothGrad: return decode_smooth_grad(stream, ctx);
        case marker::PaethPredict: return decode_paeth(stream, ctx);
        case marker::PNGFilter: return decode_png_filter(stream, ctx);
        case marker::SmartDCT: return decode_smart_dct(stream, ctx);
        case marker::SmartBlocks: return decode_smart_blocks(stream, ctx);
        case marker::Solid: return decode_solid(stream, ctx);
        case marker::Predict14: return decode_predict14(stream, ctx);
        case marker::PredGradV7: return decode_pred_grad_v7(stream, ctx);
        case marker::Predict14SubGreen: return decode_predict14_subgreen(stream, ctx);
        case marker::Predict14YCoCg: return decode_predict14_ycocg(stream, ctx);
        case marker::ColorCacheP14: return decode_color_cache_p14(stream, ctx);
        case marker::LZ77Rans: return decode_lz77_rans(stream, ctx);
        case marker::ContextRans: return decode_context_rans(stream, ctx);
        case marker::Hybrid: return decode_hybrid(stream, ctx);
        default: break;
    }
    // Tested after the switch, so a marker with a case of its own takes that reader even if its
    // value lies inside this range.
    if (m >= marker::DctFirst && m <= marker::DctLast) return decode_dct(stream, ctx);
    if (auto stub = stub_error(stream)) return *stub;
    return Error{strf("Unknown marker: 0x{:02X}", m)};
}

// The memory of decode_marker's readers, marker by marker as it dispatches them.
DecodeMemory marker_memory(ByteSpan stream, int hybrid_depth) {
    // Has to group the markers as decode_marker does. Readers that share one memory function share
    // a case here.
    const uint8_t m = stream[4];
    if (m >= marker::Raw && m <= marker::GreyLast) return compact_memory(stream);
    switch (m) {
        case marker::RepeatRow:
        case marker::LinearGrad2D:
        case marker::Solid:
            return described_memory(stream);
        case marker::SmoothGrad:
            return smooth_grad_memory(stream);
        case marker::PaethPredict:
            return paeth_memory(stream);
        case marker::PNGFilter:
            return png_filter_memory(stream);
        case marker::SmartDCT:
            return smart_dct_memory(stream);
        case marker::SmartBlocks:
            return smart_blocks_memory(stream);
        case marker::Predict14:
        case marker::PredGradV7:
        case marker::Predict14SubGreen:
        case marker::Predict14YCoCg:
            return p14_stream_memory(stream);
        case marker::ColorCacheP14:
            return color_cache_memory(stream);
        case marker::LZ77Rans:
            return lz77_rans_memory(stream);
        case marker::ContextRans:
            return context_rans_memory(stream);
        case marker::Hybrid:
            return hybrid_memory(stream, hybrid_depth);
        default:
            break;
    }
    if (m >= marker::DctFirst && m <= marker::DctLast) return dct_memory(stream);
    return {};  // the stubs and unknown markers allocate nothing
}

// Repeats the header tests of decode_container_format in the same order without decoding the
// payload. Where that function refuses a header before it allocates, this one reports zero bytes.
// The caller must have made sure that the whole container header is present.
DecodeMemory container_memory(ByteSpan stream) {
    const uint8_t fl = stream[5];
    const uint32_t w = load_le32(stream.data() + 6);
    const uint32_t h = load_le32(stream.data() + 10);
    const uint32_t n = load_le32(stream.data() + 14);
    if (w < 1 || w > kMaxContainerSide || h < 1 || h > kMaxContainerSide) return {};
    // The sum is made in 64 bits, since a length field close to 2^32 would wrap in 32 bits and
    // pass the test.
    if (uint64_t(stream.size()) < uint64_t(n) + kContainerHeaderSize) return {};
    if (fl == flags::Palette) return palette_memory(stream);
    if (fl == flags::SubPalette) return subpal_memory(stream);
    // As decode_container_format: a rANS block ('A') or a zlib stream, grown to the picture; an
    // unknown layout inflates one byte and then makes its grey picture.
    const uint64_t total = uint64_t(w) * h * 3;
    const bool known = fl >= flags::RawZlib && fl <= flags::LegacyFilterLast;
    // The length test above keeps this span inside the stream. Bytes after the n payload bytes are
    // ignored.
    const ByteSpan payload = stream.subspan(kContainerHeaderSize, n);
    const bool rans = n > 0 && payload[0] == kRansTag;
    return {total, plane_payload_held(payload, total, rans, known)};
}

// Row scheme of the legacy filters 0x84 to 0x87: row 0 is a left delta; in later rows the first pixel
// is stored against the pixel above and the rest against `predict(a, b, c)`, limited by `limit`.
template <class Predict, class Limit>
Status undo_row_scheme(Bytes& o, size_t n, size_t row, StopPoll& stop, Predict predict, Limit limit) {
    // Works in place and depends on the order: rows from the top and bytes from the left, so that
    // the left, upper and upper-left neighbours are already restored when they are read. Only the
    // first n bytes change, and the last row may be short.
    return for_each_row(n, row, stop, [&](size_t s, size_t end) {
        if (s == 0) {
            // Starts at 3 because the first pixel has no left neighbour and is stored as it is.
            for (size_t i = 3; i < end; ++i) o[i] = uint8_t(o[i] + o[i - 3]);
            return;
        }
        // The first pixel wraps modulo 256 (200 + 100 gives 44), unlike the rest of the row, which
        // goes through `limit`. The std::min covers a last row that ends inside its first pixel.
        for (size_t i = s; i < std::min(end, s + 3); ++i) o[i] = uint8_t(o[i] + o[i - row]);
        for (size_t i = s + 3; i < end; ++i) {
            // The same channel of the pixel to the left (a), above (b) and above left (c).
            const int a = o[i - 3], b = o[i - row], c = o[i - row - 3];
            // The sum is limited as an int before it is narrowed: with at_most_255, 200 + 100
            // gives 255 and not 44.
            o[i] = uint8_t(limit(predict(a, b, c) + int(o[i])));
        }
    });
}

// An upper limit is enough for filters 0x84, 0x85 and 0x87: their predictions lie in 0 to 255 and
// the stored byte is not negative.
int at_most_255(int v) { return std::min(v, 255); }
// Filter 0x86 needs both ends, as a + b - c can leave the byte range: a = b = 10 and c = 100
// predict -80, and a stored 50 then gives -30, limited to 0.
int in_byte_range(int v) { return std::clamp(v, 0, 255); }

}  // namespace

// Undoes the filter in place on the first n bytes of o, which must hold at least that many. The
// width must not be 0, because for_each_row advances by the row length and would not end. An error
// returned here is the stop test's.
Status undo_legacy_filter(uint8_t flags, Bytes& o, size_t n, uint32_t width, StopPoll& stop) {
    const size_t row = size_t(width) * 3;
    switch (flags) {
        case 0x81:
            return undo_left_delta(o, n, row, stop);
        case 0x82:  // G and B against the pixel's first byte
            return for_each_row(n, row, stop, [&](size_t s, size_t end) {
                // Rows start at multiples of 3, so i % 3 is the channel. The first byte of a pixel
                // is not changed, and both others are added to it modulo 256: 10, 5, 250 becomes
                // 10, 15, 4.
                for (size_t i = s; i < end; ++i)
                    if (i % 3 != 0) o[i] = uint8_t(o[i] + o[i - i % 3]);
            });
        case 0x83:  // up
            return for_each_row(n, row, stop, [&](size_t s, size_t end) {
                // For row 0 the start is raised to `row`, which leaves the loop empty, so the top
                // row stays as stored. Later rows add the byte above modulo 256.
                for (size_t i = std::max(s, row); i < end; ++i) o[i] = uint8_t(o[i] + o[i - row]);
            });
        case 0x84:  // Paeth
            return undo_row_scheme(
                o, n, row, stop,
                [](int a, int b, int c) {
                    // The distances of a + b - c from a, b and c. Ties prefer a, then b. With a =
                    // 50, b = 60, c = 40 they are 20, 10 and 30, so b is predicted.
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    if (pa <= pb && pa <= pc) return a;
                    return pb <= pc ? b : c;
                },
                at_most_255);
        case 0x85:  // average
            // The mean of left and above is rounded down: 10 and 13 predict 11.
            return undo_row_scheme(
                o, n, row, stop, [](int a, int b, int) { return (a + b) / 2; }, at_most_255);
        case 0x86:  // gradient-adjusted
            return undo_row_scheme(
                o, n, row, stop,
                [](int a, int b, int c) {
                    // db is the change along the row above and da the change down the left column.
                    // The larger one names the neighbour to copy: a = 10, b = 90, c = 12 give db =
                    // 78 and da = 2, so b is predicted. Equal changes use the gradient a + b - c.
                    const int db = std::abs(b - c), da = std::abs(a - c);
                    if (db > da) return b;
                    if (db < da) return a;
                    return a + b - c;
                },
                in_byte_range);
        case 0x87:  // median
            // Gives the middle value of the three: with a = 10 and b = 50, c = 30 predicts 30, c =
            // 90 predicts 50 and c = 5 predicts 10.
            return undo_row_scheme(
                o, n, row, stop,
                [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); },
                at_most_255);
        default:  // 0x80: the bytes as they are
            return {};
    }
}

// Reads fixed header offsets without a length test, so the stream must hold at least
// kContainerHeaderSize bytes. Changes to the checks or their order belong in container_memory too.
Result<DecodedImage> decode_container_format(ByteSpan stream, const DecodeContext& ctx) {
    const uint8_t fl = stream[5];
    const uint32_t w = load_le32(stream.data() + 6);
    const uint32_t h = load_le32(stream.data() + 10);
    const uint32_t n = load_le32(stream.data() + 14);
    if (w < 1 || w > kMaxContainerSide || h < 1 || h > kMaxContainerSide)
        return Error{strf("Invalid container dimensions: {}x{}", w, h)};
    if (uint64_t(stream.size()) < uint64_t(n) + kContainerHeaderSize)
        return Error{strf("Truncated: {}<{}", n, stream.size() - kContainerHeaderSize)};
    // Both palette readers take the whole stream, header included, and leave before the size check
    // below, so the output cap reaches them through ctx.
    if (fl == flags::Palette) return decode_palette(stream, ctx);
    if (fl == flags::SubPalette) return decode_subpal(stream, ctx);
    // Comes before anything is allocated, so a small stream that claims a huge picture is refused
    // cheaply.
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();

    const size_t total = size_t(w) * h * 3;
    const bool known = fl >= flags::RawZlib && fl <= flags::LegacyFilterLast;
    const ByteSpan payload = stream.subspan(kContainerHeaderSize, n);
    Bytes o;
    // The tag cannot be mistaken for zlib: a zlib stream's first byte has 8 in its low four bits,
    // and 'A' (0x41) has 1. An empty payload goes to the zlib branch.
    if (n > 0 && payload[0] == kRansTag) {
        auto d = decode_rle_rans(payload, total, ctx.stop);
        if (!d) return d.err("rANS: ");
        o = std::move(d).value();
    } else {
        // An unknown layout's grey picture uses none of the bytes: its payload is inflated only as far
        // as one byte, enough to refuse one that does not begin as zlib.
        auto z = zlib_inflate(payload, known ? total : 0, &ctx.stop);
        if (!z) return z.err("Decompress: ");
        o = std::move(z->data);
    }
    // Reached only when the payload began to decode; a payload that fails gives its error above
    // and no grey picture.
    if (!known) {
        std::fprintf(stderr, "%s\n", strf("[decoder] ⚠ 容器格式未知 flags:0x{:02X}", fl).c_str());
        auto grey = zeroed_bytes(total, ctx.stop);
        if (!grey) return grey.err();
        std::fill(grey->begin(), grey->end(), uint8_t(128));
        return DecodedImage{std::move(*grey), w, h, method::RawZlib{}};
    }
    // Must be taken before the resize, which makes o.size() equal to total. For a 4 x 2 picture
    // (24 bytes) with a 20-byte payload p is 20: the filter stops there and the last 4 bytes stay
    // zero, where running on would fill them with predictions.
    const size_t p = std::min(o.size(), total);
    if (auto st = resize_zeroed(o, total, ctx.stop); !st) return st.err();
    if (auto st = undo_legacy_filter(fl, o, p, w, ctx.stop); !st) return st.err();
    return DecodedImage{std::move(o), w, h, method::RawZlib{}};
}

// Finds the errors that can be told without decoding. An empty result means only that nothing was
// decided here, not that the stream will decode.
std::optional<Error> refusal_at_once(ByteSpan stream) {
    // The path decode_stream takes to decode_marker, for the markers whose header decides.
    if (stream.size() <= 7 || !has_magic(stream) || stream[4] < 0x80) return std::nullopt;
    Status header;
    switch (stream[4]) {
        case marker::SmartDCT:
            header = check_smart_dct_header(stream);
            break;
        case marker::SmartBlocks:
            header = check_smart_blocks_header(stream);
            break;
        default:
            // Gives an empty result for markers that have a reader, and for unknown ones, which
            // decode_marker refuses itself.
            return stub_error(stream);
    }
    if (!header) return header.err();
    return std::nullopt;
}

// Routes a stream by its length and byte 4. It lets allocation exceptions through; decode_image
// turns them into errors.
Result<DecodedImage> decode_stream(ByteSpan stream, const DecodeContext& ctx) {
    if (stream.size() <= 7) return Error{"Data too short"};
    if (!has_magic(stream)) return Error{"Invalid magic"};
    // A stream too short for a container header goes to the marker switch even when byte 4 is
    // below 0x80, which keeps the container path's fixed offsets inside the stream.
    if (stream.size() < kContainerHeaderSize || stream[4] >= 0x80) return decode_marker(stream, ctx);
    if (stream[4] == kContainerVersion && stream[5] == flags::Striped) return decode_striped(stream, ctx);
    return decode_container_format(stream, ctx);
}

// Takes the same branches in the same order as decode_stream, so the two must be changed together.
// Streams refused there for length or magic report zero bytes.
DecodeMemory stream_memory(ByteSpan stream, int hybrid_depth) {
    if (stream.size() <= 7 || !has_magic(stream)) return {};
    if (stream.size() < kContainerHeaderSize || stream[4] >= 0x80) {
        // decode_compact_checked's header checks, for the compact streams.
        if (stream[4] >= marker::Raw && stream[4] <= marker::GreyLast && stream.size() <= kMarkerHeaderSize)
            return {};
        return marker_memory(stream, hybrid_depth);
    }
    if (stream[4] == kContainerVersion && stream[5] == flags::Striped) return striped_memory(stream);
    return container_memory(stream);
}

DecodeMemory decode_memory(ByteSpan stream) {
    try {
        return stream_memory(stream, 0);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Reading a rANS block's table or a stripe directory ran out of memory: the picture is all that is
    // known.
    if (stream.size() >= kContainerHeaderSize && stream[4] < 0x80)
        return picture_and(load_le32(stream.data() + 6), load_le32(stream.data() + 10), 0);
    // An exception can only come from behind stream_memory's length and magic checks, so byte 4
    // was readable above. Here the sides come from the compact header.
    if (stream.size() >= kMarkerHeaderSize) {
        const auto [w, h] = read_marker_dims(stream);
        return picture_and(w, h, 0);
    }
    return {};
}

// The outermost entry: starts at Hybrid depth 0 and turns running out of memory, or a vector asked
// for more than its maximum size, into an ordinary error result.
Result<DecodedImage> decode_image(ByteSpan stream, uint64_t max_output_bytes, const StopTest& stop) {
    try {
        return decode_stream(stream, DecodeContext{max_output_bytes, 0, kWholeInflateMax, StopPoll(stop)});
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // The size the header claims: a container's 32-bit sides, else a compact header's 16-bit ones.
    if (stream.size() >= kContainerHeaderSize && stream[4] < 0x80)
        return out_of_memory_error(load_le32(stream.data() + 6), load_le32(stream.data() + 10));
    // A stream too short to hold its sides reports 0 x 0 instead of reading past its end.
    const auto [w, h] = stream.size() >= kMarkerHeaderSize ? read_marker_dims(stream) : std::pair<uint32_t, uint32_t>{};
    return out_of_memory_error(w, h);
}

}  // namespace qpx

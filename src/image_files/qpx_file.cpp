// The header probe and the whole-file decoder.
#include "image_files/qpx_file.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <span>

#include "image_files/qpx_layout.h"
#include "image_files/qpx_payload.h"
#include "image_files/zlib_reader.h"
#include "qpx/rle_rans.h"
#include "qpx/strf.h"
#include "qpx/stripe.h"

namespace qpx::app {
namespace {

using namespace qpx_layout;

QpxDecodeError msg(std::string text) {
    return QpxDecodeError::message(std::move(text));
}
QpxDecodeError msg(const Error& e) {
    return e.stopped ? QpxDecodeError::stopped() : QpxDecodeError::message(e.text);
}

// ---- Probe ----------------------------------------------------------------------------------------

enum class Dims : uint8_t { U32At6, U16BeAt5, U32At10, RangedU32At6 };

struct ProbeRule {
    uint8_t first, last;
    size_t min_len;
    Dims dims;
    const char* truncated;
};

// The codec's compact streams of markers 0x93 to 0x9B carry the same 9-byte header as 0x80 to 0x8F.
constexpr ProbeRule kProbeRules[] = {
    {0x00, 0x7F, 18, Dims::U32At6, "Container header truncated"},
    {0x80, 0x8F, 9, Dims::U16BeAt5, "Encoder header truncated"},
    {0x93, 0x97, 9, Dims::U16BeAt5, "Encoder header truncated"},
    {0x9A, 0x9B, 9, Dims::U16BeAt5, "Encoder header truncated"},
    {0x90, 0x92, 18, Dims::U32At10, "P14T header truncated"},
    {0xA0, 0xA2, 18, Dims::U32At10, "Block pred header truncated"},
    {0xD0, 0xDF, 9, Dims::U16BeAt5, "DCT header truncated"},
    {0xE0, 0xEF, 9, Dims::U16BeAt5, "GradShort header truncated"},
    {0xFC, 0xFC, 9, Dims::U16BeAt5, "Hybrid header truncated"},
    {0xFE, 0xFE, 14, Dims::U32At6, "Tiled header truncated"},
};
constexpr ProbeRule kUnknownMarker = {0, 0xFF, 18, Dims::RangedU32At6, nullptr};

QpxResult<QpxSize> probe_vrw0(ByteSpan f) {
    const uint8_t m = f[4];
    const ProbeRule* rule = &kUnknownMarker;
    for (const ProbeRule& r : kProbeRules)
        if (m >= r.first && m <= r.last) rule = &r;
    const std::string unknown = strf("Unknown QPX marker: 0x{:02X}", m);
    if (f.size() < rule->min_len) return msg(rule->truncated ? std::string(rule->truncated) : unknown);
    switch (rule->dims) {
        case Dims::U16BeAt5:
            return QpxSize{be16(&f[5]), be16(&f[7])};
        case Dims::U32At10:
            return QpxSize{le32(&f[10]), le32(&f[14])};
        case Dims::U32At6:
            return QpxSize{le32(&f[6]), le32(&f[10])};
        case Dims::RangedU32At6: {
            const QpxSize s{le32(&f[6]), le32(&f[10])};
            if (!side_ok(s.width) || !side_ok(s.height)) return msg(unknown);
            return s;
        }
    }
    return msg(unknown);
}

// ---- Shared pieces ----------------------------------------------------------------------------------

// What a decode asks for: its output as decode_file_bgra gives it (B, G, R, 255), or as its reader makes
// it (decode_file_samples).
enum class Form : uint8_t { Bgra, AsDecoded };

uint64_t saturated_mul(uint64_t a, uint64_t b) {
    return checked_mul(a, b).value_or(std::numeric_limits<uint64_t>::max());
}

// The memory a decode may hold: the caller's budget, of which the caller holds `beside` bytes itself
// while the decode runs (the preview's sampled target).
struct Room {
    MemoryBudget budget;
    uint64_t beside = 0;

    // The budget, on `held` bytes of the decode and the caller's beside them.
    Status fits(uint32_t w, uint32_t h, uint64_t held) const {
        return check_bytes(saturated_add(held, beside), w, h, std::numeric_limits<uint64_t>::max(), budget);
    }
    // What the budget leaves once `held` bytes and the caller's are taken.
    uint64_t left_after(uint64_t held) const {
        const uint64_t taken = saturated_add(held, beside);
        return budget.available_bytes > taken ? budget.available_bytes - taken : 0;
    }
};

// The codec's decode limit, on the RGB size of a w × h picture.
Status check_decode_limit(uint32_t w, uint32_t h) {
    const auto rgb = checked_mul(uint64_t(w) * h, 3);
    if (!rgb || *rgb > kDefaultDecodeLimit)
        return Error{strf("Image too large: {}x{} needs {} bytes, limit {}", w, h,
                          rgb ? *rgb : std::numeric_limits<uint64_t>::max(), kDefaultDecodeLimit)};
    return {};
}

// Both, before a buffer for a w × h picture is allocated.
Status check_sizes(uint32_t w, uint32_t h, uint64_t held, const Room& room) {
    if (auto st = check_decode_limit(w, h); !st) return st;
    return room.fits(w, h, held);
}

// Calls fn(y) for the rows 0 to h - 1 of a w-wide BGRA picture, counting each on the poll.
template <class Fn>
Status each_row(uint32_t w, uint64_t h, StopPoll& stop, Fn fn) {
    for (uint64_t y = 0; y < h; ++y) {
        fn(y);
        if (stop(uint64_t(w) * 4)) return stopped_error();
    }
    return {};
}

// A w × h BGRA buffer with every alpha byte 255 (and black colour).
Result<BgraBuffer> opaque_black(uint32_t w, uint32_t h, StopPoll& stop) {
    auto pixels = allocate_pixels(uint64_t(w) * h * 4, w, h, &stop);
    if (!pixels) return pixels.err();
    uint8_t* p = pixels->data();
    auto st = each_row(w, h, stop, [&](uint64_t y) {
        uint8_t* row = p + y * w * 4;
        for (uint32_t x = 0; x < w; ++x) row[4 * x + 3] = 255;
    });
    if (!st) return st.err();
    return BgraBuffer{std::move(*pixels), w, h};
}

// R, G, B bytes as row y's B, G, R, 255 pixels (as many whole pixels as `rgb` holds).
void put_rgb(BgraBuffer& out, uint64_t first_pixel, const uint8_t* rgb, size_t pixels) {
    uint8_t* d = out.pixels.data() + first_pixel * 4;
    for (size_t i = 0; i < pixels; ++i, rgb += 3, d += 4) {
        d[0] = rgb[2];
        d[1] = rgb[1];
        d[2] = rgb[0];
        d[3] = 255;
    }
}

// ---- Codec path ---------------------------------------------------------------------------------------

// The codec's picture of a stream it reads: R, G, B bytes, or one grey byte a pixel. What is held with
// it is checked against the budget before the decode starts: the codec's picture of the size the header
// claims, and beside it either the buffers its reader holds while it decodes (decode_memory) or, once
// the codec is done with them, what the caller makes beside the picture (a copy of `copy_per_pixel`
// bytes a pixel, and the caller's own bytes), whichever is more. The codec is given as its limit the
// budget less the larger of the two, so it can hold no more than the check counted. A stream the codec
// refuses from its header (refusal_at_once: the markers it has no reader for, block grids no writer
// makes) is handed over unchecked, so that its reason is the answer whatever size it claims.
QpxResult<DecodedImage> codec_picture(ByteSpan f, const Room& room, uint64_t copy_per_pixel,
                                      const StopTest& stop_test) {
    const Room alone{room.budget, 0};  // the caller's bytes are counted with the copy
    uint64_t limit = std::min(kDefaultDecodeLimit, alone.left_after(0));
    if (auto size = probe_qpx_header(f); !refusal_at_once(f) && size && size->width > 0 && size->height > 0) {
        const uint64_t n = uint64_t(size->width) * size->height;
        const uint64_t after = saturated_add(saturated_mul(n, copy_per_pixel), room.beside);
        // A stream its reader refuses before allocating holds nothing: the claimed picture still counts.
        const DecodeMemory memory = decode_memory(f);
        const uint64_t picture = std::max(memory.picture, saturated_mul(n, 3));
        const uint64_t working = memory.held > memory.picture ? memory.held - memory.picture : 0;
        const uint64_t beside = std::max(working, after);
        if (auto st = alone.fits(size->width, size->height, saturated_add(picture, beside)); !st)
            return msg(st.error());
        limit = std::min(kDefaultDecodeLimit, alone.left_after(beside));
    }
    auto d = decode_image(f, limit, stop_test);
    if (!d) return msg(d.err());
    const uint32_t w = d->width;
    if (w == 0 || d->height == 0) return msg(strf("Invalid dimensions: {}x{}", w, d->height));
    const uint64_t len = d->pixels.size(), n = uint64_t(w) * d->height;
    if (len < n) return msg(strf("Decoded data too short: {} for {}x{}", len, w, d->height));
    return std::move(*d);
}

// The codec's picture as it is (3 bytes a pixel, or 1 when it holds fewer than 3), or its BGRA copy:
// then the picture and the copy are held at once.
QpxResult<QpxSamples> decode_with_codec(ByteSpan f, const Room& room, Form form, const StopTest& stop_test,
                                        StopPoll& stop) {
    auto d = codec_picture(f, room, form == Form::Bgra ? 4 : 0, stop_test);
    if (!d) return d.error();
    const uint32_t w = d->width, h = d->height;
    const uint64_t len = d->pixels.size(), n = uint64_t(w) * h;
    if (form == Form::AsDecoded) return QpxSamples{std::move(d->pixels), w, h, uint8_t(len < 3 * n ? 1 : 3)};
    if (auto st = room.fits(w, h, len + 4 * n); !st) return msg(st.error());
    auto out = opaque_black(w, h, stop);
    if (!out) return msg(out.err());
    const uint8_t* s = d->pixels.data();
    auto st = each_row(w, h, stop, [&](uint64_t y) {
        if (len < 3 * n) {  // one grey byte per pixel
            uint8_t* o = out->pixels.data() + y * w * 4;
            for (uint64_t i = y * w; i < (y + 1) * w; ++i, o += 4) o[0] = o[1] = o[2] = s[i];
        } else {
            put_rgb(*out, y * w, s + y * w * 3, w);
        }
    });
    if (!st) return msg(st.err());
    return QpxSamples{std::move(out->pixels), w, h, 4};
}

// ---- Striped path -------------------------------------------------------------------------------------

// Every row, stripe by stripe: the output, the stripe reader's copy of the file and the largest stripe.
// A directory whose stripes hold more rows than the picture is refused before any stripe is inflated;
// the stripes after the last one with a row in the picture are not read.
QpxResult<BgraBuffer> decode_striped(ByteSpan f, const Room& room, StopPoll& stop) {
    auto copy = copied_bytes(f, stop);
    if (!copy) return msg(copy.err());
    auto dec = StripeDecoder::open(std::move(*copy), std::min(kDefaultDecodeLimit, room.left_after(0)));
    if (!dec) return msg(dec.err("Stripe: "));
    const uint32_t w = dec->width(), h = dec->height();
    if (w == 0 || h == 0) return msg(strf("Invalid dimensions: {}x{}", w, h));
    const StripeRows rows_held = stripe_rows(dec->entries());
    if (rows_held.total > h)
        return msg(strf("Stripe: the stripes hold {} rows, the picture {}", rows_held.total, h));
    if (auto st =
            check_sizes(w, h, uint64_t(w) * h * 4 + f.size() + stripe_reading_bytes(*dec, rows_held), room);
        !st)
        return msg(st.error());
    auto pixels = allocate_pixels(uint64_t(w) * h * 4, w, h, &stop);
    if (!pixels) return msg(pixels.err());
    BgraBuffer out{std::move(*pixels), w, h};

    const size_t count = stripes_to_read(dec->entries(), w, h);
    for (size_t k = 0; k < count; ++k) {
        auto rows = dec->decode_stripe(k, stop);
        if (!rows) return msg(rows.err("Stripe decode: "));
        const StripeDirEntry& e = dec->entries()[k];
        const uint64_t first = e.first_row,
                       in_picture = first < h ? std::min<uint64_t>(e.rows, h - first) : 0;
        auto st = each_row(w, in_picture, stop,
                           [&](uint64_t r) { put_rgb(out, (first + r) * w, rows->data() + r * w * 3, w); });
        if (!st) return msg(st.err());
    }
    return out;
}

// ---- Container path -----------------------------------------------------------------------------------

// The decoded container plane (D bytes, whole) as pixels: D ≥ N as it is, D < N by running row sums
// under bit 7 of the flags.
QpxResult<BgraBuffer> plane_to_bgra(ByteSpan plane, uint32_t w, uint32_t h, uint8_t flags, StopPoll& stop) {
    const uint64_t n_bytes = uint64_t(w) * h * 3, d = plane.size();
    if (d < n_bytes && (!(flags & kRowSumFlag) || d == 0))
        return msg(strf("Decompressed data too short: {} < {}", d, n_bytes));
    auto out = opaque_black(w, h, stop);
    if (!out) return msg(out.err());
    const size_t row_len = size_t(w) * 3;
    Bytes row(row_len);
    const uint64_t rows_with_data = std::min<uint64_t>(h, (d + row_len - 1) / row_len);
    auto st = each_row(w, rows_with_data, stop, [&](uint64_t y) {
        const uint64_t start = y * row_len;
        const size_t have = size_t(std::min<uint64_t>(row_len, d - start));
        if (d >= n_bytes) {
            put_rgb(*out, y * w, plane.data() + start, w);
        } else {
            sum_row(plane.data() + start, have, row.data(), row_len);
            put_rgb(*out, y * w, row.data(), w);
        }
    });
    if (!st) return msg(st.err());
    return std::move(*out);
}

// A zlib container payload, inflated row by row straight into the output. Rows go in as they are; when
// the stream ends short under bit 7, the rows are rebuilt as running sums from what was written.
QpxResult<BgraBuffer> inflate_container(ByteSpan payload, uint32_t w, uint32_t h, uint8_t flags,
                                        const Room& room, StopPoll& stop) {
    const uint64_t n_bytes = uint64_t(w) * h * 3;
    const size_t row_len = size_t(w) * 3;
    ZlibReader z(payload, &stop);
    Bytes row(row_len);
    // The first row is read before the output is checked and allocated: an empty or broken payload
    // is reported as such, and costs nothing.
    auto got = z.read(row);
    if (!got) return msg(got.err("Decompress: "));
    if (*got == 0) return msg(strf("Decompressed data too short: {} < {}", 0, n_bytes));
    if (auto st = room.fits(w, h, 4 * (n_bytes / 3) + row_len); !st) return msg(st.error());

    auto out = opaque_black(w, h, stop);
    if (!out) return msg(out.err());
    uint64_t total = *got;
    size_t last_have = *got;
    uint32_t y = 0;
    for (;;) {
        put_rgb(*out, uint64_t(y) * w, row.data(), last_have / 3);
        if (last_have % 3) {  // a pixel cut short: its bytes so far
            uint8_t* d = out->pixels.data() + (uint64_t(y) * w + last_have / 3) * 4;
            const uint8_t* s = row.data() + last_have / 3 * 3;
            for (size_t k = 0; k < last_have % 3; ++k) d[2 - k] = s[k];
        }
        if (last_have < row_len || ++y == h) break;
        got = z.read(row);
        if (!got) return msg(got.err("Decompress: "));
        last_have = *got;
        total += *got;
        if (*got == 0) break;
    }
    if (total >= n_bytes) return std::move(*out);
    if (!(flags & kRowSumFlag)) return msg(strf("Decompressed data too short: {} < {}", total, n_bytes));

    // Short under bit 7: every row that got data becomes its running sum; rows after it stay black.
    const uint64_t rows_with_data = (total + row_len - 1) / row_len;
    auto st = each_row(w, rows_with_data, stop, [&](uint64_t r) {
        const size_t have = size_t(std::min<uint64_t>(row_len, total - r * row_len));
        uint8_t* d = out->pixels.data() + r * w * 4;
        for (size_t k = 0; k < have; ++k) row[k] = d[(k / 3) * 4 + 2 - k % 3];
        sum_row(row.data(), have, row.data(), row_len);
        put_rgb(*out, r * w, row.data(), w);
    });
    if (!st) return msg(st.err());
    return std::move(*out);
}

// A container the codec does not read, as B, G, R, 255: a rANS payload decoded whole, a zlib payload row
// by row.
QpxResult<BgraBuffer> container_bgra(ByteSpan f, uint32_t w, uint32_t h, const Room& room, StopPoll& stop) {
    const uint8_t flags = f[5];
    const uint64_t n = uint64_t(w) * h;
    const ByteSpan payload = f.subspan(kContainerHeader, size_t(le32(&f[14])));
    if (!payload.empty() && payload[0] == kRansTag) {
        // The decoded plane, the BGRA picture and a row of running sums.
        if (auto st = check_sizes(w, h, 3 * n + 4 * n + 3 * uint64_t(w), room); !st) return msg(st.error());
        auto plane = decode_rle_rans(payload, 3 * n, stop);
        if (!plane) return msg(plane.err("rANS: "));
        return plane_to_bgra(*plane, w, h, flags, stop);
    }
    if (auto st = check_decode_limit(w, h); !st) return msg(st.error());
    return inflate_container(payload, w, h, flags, room, stop);
}

// A container the codec reads (palette and sub-palette) in the form asked for; the others as B, G, R,
// 255 whatever the form.
QpxResult<QpxSamples> decode_container(ByteSpan f, const Room& room, Form form, const StopTest& stop_test,
                                       StopPoll& stop) {
    const uint32_t w = le32(&f[6]), h = le32(&f[10]);
    if (!side_ok(w) || !side_ok(h)) return msg(strf("Invalid dimensions: {}x{}", w, h));
    const uint64_t len = le32(&f[14]);
    const uint64_t after = f.size() > kContainerHeader ? f.size() - kContainerHeader : 0;
    if (kContainerHeader + len > f.size())
        return msg(strf("Truncated: header says {} bytes but file has {}", len, after));
    if (codec_reads_container(f[5])) return decode_with_codec(f, room, form, stop_test, stop);
    auto out = container_bgra(f, w, h, room, stop);
    if (!out) return out.error();
    return QpxSamples{std::move(out->pixels), w, h, 4};
}

// ---- Legacy paths ---------------------------------------------------------------------------------------

// Undoes the legacy row filter in place on the first row_length × rows bytes, counting each row on the
// poll; false once it says stop.
bool unfilter_in_place(uint8_t* p, size_t row_length, size_t rows, StopPoll& stop) {
    for (size_t y = 0; y < rows; ++y) {
        if (stop(row_length)) return false;
        uint8_t* row = p + y * row_length;
        const uint8_t* up = y > 0 ? row - row_length : nullptr;
        for (size_t x = 0; x < row_length; ++x) {
            const int b = up ? up[x] : 0;
            int pred = b;
            if (x > 0) {
                const int a = row[x - 1], c = up ? up[x - 1] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            row[x] = uint8_t(std::clamp(pred + int(int8_t(row[x])), 0, 255));
        }
    }
    return true;
}

struct LegacyHeader {
    size_t size;  // header length
    uint32_t w, h, len;
    bool filtered;
    bool one_channel_only;
};

// The inflated plane (R, G, B or grey), as it is or as its BGRA copy: then the copy is checked with the
// budget before anything is inflated, and beside the plane once it is.
QpxResult<QpxSamples> decode_legacy(ByteSpan f, const LegacyHeader& hd, const Room& room, Form form,
                                    StopPoll& stop) {
    const uint32_t w = hd.w, h = hd.h;
    if (!side_ok(w) || !side_ok(h)) return msg(strf("Invalid dimensions: {}x{}", w, h));
    if (hd.size + uint64_t(hd.len) > f.size()) return msg("Truncated data");
    const uint64_t n = uint64_t(w) * h;
    // Enough to tell every case apart: the largest plane, its lead bytes, and one byte more.
    const uint64_t cap = (hd.one_channel_only ? n : 3 * n) + h + 1;
    const uint64_t copy = form == Form::Bgra ? 4 * n : 0;
    // The plane's room is taken at once (inflate_limited), and the BGRA picture is made beside it.
    if (auto st = check_sizes(w, h, cap + copy, room); !st) return msg(st.error());

    auto data = inflate_limited(f.subspan(hd.size, hd.len), cap, &stop);
    if (!data) return msg(data.err("Decompress failed: "));
    Bytes& p = *data;
    const uint64_t d = p.size();
    if (d < h) return msg("Decompressed data too short");
    const uint64_t channels = hd.one_channel_only || d <= n + h ? 1 : 3;
    const uint64_t plane = channels * n;
    const size_t row_len = size_t(channels * w);

    if (!hd.filtered) {
        if (d < plane) return msg(strf("Decompressed data too short: {} < {}", d, plane));
    } else if (d == plane + h) {
        auto st = each_row(w, h, stop, [&](uint64_t y) {
            std::copy_n(p.data() + y * (row_len + 1) + 1, row_len, p.data() + y * row_len);
        });
        if (!st) return msg(st.err());
        if (!unfilter_in_place(p.data(), row_len, h, stop)) return QpxDecodeError::stopped();
    } else if (d < plane) {
        return msg(strf("Decompressed data too short: {} < {}", d, plane));
    } else if (!unfilter_in_place(p.data(), row_len, h, stop)) {
        return QpxDecodeError::stopped();
    }
    if (form == Form::AsDecoded) {
        p.resize(size_t(plane));
        return QpxSamples{std::move(p), w, h, uint8_t(channels)};
    }

    auto out = opaque_black(w, h, stop);
    if (!out) return msg(out.err());
    auto st = each_row(w, h, stop, [&](uint64_t y) {
        if (channels == 3) {
            put_rgb(*out, y * w, p.data() + y * w * 3, w);
        } else {
            uint8_t* o = out->pixels.data() + y * w * 4;
            for (uint64_t i = y * w; i < (y + 1) * w; ++i, o += 4) o[0] = o[1] = o[2] = p[i];
        }
    });
    if (!st) return msg(st.err());
    return QpxSamples{std::move(out->pixels), w, h, 4};
}

LegacyHeader legacy_vrw_header(ByteSpan f, bool filtered) {
    return {16, le32(&f[4]), le32(&f[8]), le32(&f[12]), filtered, false};
}

QpxResult<QpxSamples> route(ByteSpan f, const QpxDecodeOptions& options, const Room& room, Form form) {
    if (f.size() < 8) return msg("File too short");
    if (auto st = check_qpx_payload(f); !st) return msg(st.error());
    StopPoll stop(options.stop);
    if (is_vrw0(f)) {
        if (is_striped(f)) {
            auto out = decode_striped(f, room, stop);
            if (!out) return out.error();
            return QpxSamples{std::move(out->pixels), out->width, out->height, 4};
        }
        if (f[4] >= 0x80) return decode_with_codec(f, room, form, options.stop, stop);
        if (f.size() >= 18) return decode_container(f, room, form, options.stop, stop);
        if (f.size() >= 16) return decode_legacy(f, legacy_vrw_header(f, false), room, form, stop);
        return msg("File too short");
    }
    if (is_legacy_vrw(f)) {
        if (f.size() < 16) return msg("File too short");
        return decode_legacy(f, legacy_vrw_header(f, (f[3] & 1) != 0), room, form, stop);
    }
    if (is_qpxi(f)) {
        if (f.size() < 16) return msg("File too short");
        if (f.size() < 18) return msg("Header truncated");
        return decode_legacy(f, {18, le32(&f[6]), le32(&f[10]), le32(&f[14]), true, true}, room, form, stop);
    }
    return QpxDecodeError::invalid_magic();
}

// route within a handler of failed allocations: sizes are checked before the large buffers, so this is
// memory running out regardless.
QpxResult<QpxSamples> guarded_route(ByteSpan bytes, const QpxDecodeOptions& options, const Room& room,
                                    Form form) {
    try {
        return route(bytes, options, room, form);
    } catch (const std::bad_alloc&) {
        auto size = probe_qpx_header(bytes);
        if (!size) return msg("Out of memory");
        return msg(out_of_memory(saturated_mul(uint64_t(size->width) * size->height, 4), size->width,
                                 size->height));
    }
}

}  // namespace

std::string QpxDecodeError::text() const {
    switch (kind) {
        case Kind::InvalidMagic:
            return "Invalid QPX magic number";
        case Kind::UnsupportedFlags:
            return "Unsupported QPX flags";
        case Kind::Message:
            return detail;
        case Kind::Io:
            return strf("IO error: {}", detail);
        case Kind::Stopped:
            return stopped_error().text;
    }
    return detail;
}

Error QpxDecodeError::to_error(std::string_view prefix) const {
    return Error{std::string(prefix) + text(), kind == Kind::Stopped};
}

QpxResult<QpxSize> probe_qpx_header(ByteSpan f) {
    if (f.size() < 8) return msg("File too short");
    if (is_vrw0(f)) return probe_vrw0(f);
    if (is_legacy_vrw(f)) {
        if (f.size() < 12) return msg("Legacy VRW header truncated");
        return QpxSize{le32(&f[4]), le32(&f[8])};
    }
    if (is_qpxi(f)) {
        if (f.size() < 14) return msg("Legacy QPXI header truncated");
        return QpxSize{le32(&f[6]), le32(&f[10])};
    }
    return QpxDecodeError::invalid_magic();
}

QpxResult<BgraBuffer> decode_file_bgra(ByteSpan bytes, const QpxDecodeOptions& options) {
    auto out = guarded_route(bytes, options, Room{options.budget, 0}, Form::Bgra);
    if (!out) return out.error();
    return BgraBuffer{std::move(out->bytes), out->width, out->height};
}

QpxResult<QpxSamples> decode_file_samples(ByteSpan bytes, const QpxDecodeOptions& options, uint64_t beside) {
    return guarded_route(bytes, options, Room{options.budget, beside}, Form::AsDecoded);
}

Bytes unfilter_plane(ByteSpan residuals, size_t row_length, size_t rows) {
    Bytes plane(residuals.begin(), residuals.begin() + ptrdiff_t(row_length * rows));
    StopPoll never;
    unfilter_in_place(plane.data(), row_length, rows, never);
    return plane;
}

}  // namespace qpx::app

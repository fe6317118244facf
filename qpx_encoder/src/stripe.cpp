// Striped layout: the stripe writer, the stripe-by-stripe reader and the whole-image reader.
#include "stripe.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "bytes.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

// The reader's text for a read that runs past the end of the stream.
constexpr const char* kShortRead = "failed to fill whole buffer";

constexpr size_t kDirOffset = 18;
constexpr size_t kDirHead = 4;  // stripe count and rows per stripe
constexpr int kStripeLevel = 6;

}  // namespace

Result<StripeDirectory> parse_stripe_directory(ByteSpan dir) {
    if (dir.size() < kDirHead) return Error{"stripe dir too short"};
    const uint16_t n = load_be16(dir.data());
    const uint64_t need = kDirHead + uint64_t(n) * kStripeDirEntrySize;
    if (dir.size() < need) return Error{strf("stripe dir truncated: need {} have {}", need, dir.size())};
    StripeDirectory d;
    d.rows_per_stripe = load_be16(dir.data() + 2);
    d.entries.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* e = dir.data() + kDirHead + k * kStripeDirEntrySize;
        d.entries.push_back({load_le32(e), load_le32(e + 4), load_le32(e + 8), load_le16(e + 12)});
    }
    return d;
}

Result<EncodeResult> encode_stripe_full(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t preset_tag,
                                        uint8_t quality, uint64_t budget) {
    (void)preset_tag;  // accepted from the encode entry; every preset gives the same stream
    (void)quality;
    const uint64_t stripes = (uint64_t(height) + kRowsPerStripe - 1) / kRowsPerStripe;
    if (stripes > kMaxStripes)
        return Error{strf("too many stripes: {} rows need {}, the layout holds at most {}", height, stripes,
                          kMaxStripes)};

    Bytes out = write_container_header(flags::Striped, width, height, 0);
    out.resize(size_t(kDirOffset + kDirHead + stripes * kStripeDirEntrySize + 2), 0);
    // Each stripe's stream is kept apart and the stream assembled once at its final length, so that it
    // never grows by reallocation (which would hold it twice).
    std::vector<Bytes> pieces;
    uint64_t length = out.size();

    const uint64_t row = uint64_t(width) * 3;
    const uint64_t len = pixels.size();
    Bytes above(size_t(row), 0);  // zero above image row 0
    Bytes diff;
    std::vector<StripeDirEntry> entries;
    uint64_t pos = 0, written = 0;
    while (row > 0 && pos < len) {
        const uint64_t full = (len - pos) / row;
        if (full == 0) break;
        const uint64_t k = std::min<uint64_t>(full, kRowsPerStripe);
        const uint64_t m = std::min<uint64_t>(height - written, kRowsPerStripe);
        if (k != m) return Error{strf("stripe data size mismatch: expected {} got {}", m * row, k * row)};

        diff.resize(size_t(k * row));
        const uint8_t* cur = pixels.data() + pos;
        for (uint64_t i = 0; i < row; ++i) diff[i] = uint8_t(cur[i] - above[i]);
        for (uint64_t i = row; i < k * row; ++i) diff[i] = uint8_t(cur[i] - cur[i - row]);
        // A stream past the budget cannot win: it stops at the stripe that crosses it.
        const uint64_t offset = length;
        Bytes& piece = pieces.emplace_back();
        if (budget <= offset || !zlib_compress_append(piece, diff, kStripeLevel, budget - offset))
            return Error{strf("striped stream longer than {} bytes", budget)};
        length += piece.size();
        if (length >= kMaxStripedStream)
            return Error{strf("striped stream too large: {} bytes, the layout holds less than 4 GiB", length)};
        entries.push_back({uint32_t(offset), uint32_t(piece.size()), uint32_t(written), uint16_t(m)});
        std::copy_n(cur + (k - 1) * row, row, above.begin());
        written += m;
        pos += k * row;
    }

    Bytes dir;
    put_be16(dir, uint16_t(entries.size()));
    put_be16(dir, kRowsPerStripe);
    for (const StripeDirEntry& e : entries) {
        put_le32(dir, e.offset);
        put_le32(dir, e.length);
        put_le32(dir, e.first_row);
        put_le16(dir, e.rows);
    }
    std::copy(dir.begin(), dir.end(), out.begin() + kDirOffset);
    Bytes().swap(diff);
    out.reserve(size_t(length));
    for (Bytes& piece : pieces) {
        put_bytes(out, piece);
        Bytes().swap(piece);
    }
    return make_encode_result(std::move(out), method::DeltaZlib{}, len);
}

Result<StripeDecoder> StripeDecoder::open(Bytes stream, uint64_t max_output_bytes) {
    const bool sized = stream.size() >= 14;
    const uint32_t w = sized ? load_le32(stream.data() + 6) : 0, h = sized ? load_le32(stream.data() + 10) : 0;
    try {
        return open_checked(std::move(stream), max_output_bytes);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return out_of_memory_error(w, h);
}

Result<StripeDecoder> StripeDecoder::open_checked(Bytes stream, uint64_t max_output_bytes) {
    const ByteSpan s = stream;
    if (s.size() < kStripeHeaderSize) return Error{strf("read header: {}", kShortRead)};
    if (!has_magic(s)) return Error{"invalid VRW magic"};
    if (s[4] != kContainerVersion) return Error{strf("unsupported version: {}", s[4])};
    if (s[5] != flags::Striped) return Error{"not a striped format (flag != 0x40)"};
    if (s.size() < kDirOffset + kDirHead) return Error{strf("read dir: {}", kShortRead)};
    const uint64_t n = load_be16(s.data() + kDirOffset);
    const uint64_t dir_len = kDirHead + n * kStripeDirEntrySize;
    if (s.size() < kDirOffset + dir_len) return Error{strf("read dir entries: {}", kShortRead)};
    auto dir = parse_stripe_directory(s.subspan(kDirOffset, size_t(dir_len)));
    if (!dir) return dir.err();

    const uint32_t w = load_le32(s.data() + 6);
    if (auto st = check_output_size(w, 1, max_output_bytes); !st) return st.err();
    StripeDecoder d;
    d.width_ = w;
    d.height_ = load_le32(s.data() + 10);
    d.rows_per_stripe_ = dir->rows_per_stripe;
    d.entries_ = std::move(dir->entries);
    d.max_output_bytes_ = max_output_bytes;
    d.source_ = std::move(stream);
    return d;
}

Result<Bytes> StripeDecoder::decode_one(size_t k, Bytes& above, StopPoll& stop) const {
    const StripeDirEntry& e = entries_[k];
    if (uint64_t(e.offset) + e.length > source_.size()) return Error{strf("read: {}", kShortRead)};
    if (auto st = check_output_size(width_, e.rows, max_output_bytes_); !st) return st.err();
    const uint64_t row = uint64_t(width_) * 3;
    const uint64_t expect = row * e.rows;
    // Inflated no further than one byte past the stripe's rows, which tells a longer stripe.
    auto z = zlib_inflate(ByteSpan(source_).subspan(e.offset, e.length), expect, &stop);
    if (!z) return z.err("zlib: ");
    if (z->total != expect)
        return Error{strf("stripe {} delta size mismatch: expect {} got {}", k, expect,
                          inflated_length_text(z->total, expect))};
    Bytes rows = std::move(z->data);
    if (expect == 0) return rows;  // no rows (or no columns): the row above stays as it was
    auto summed = for_each_row(expect, row, stop, [&](uint64_t start, uint64_t end) {
        const uint8_t* up = start == 0 ? above.data() : &rows[start - row];
        for (uint64_t i = start; i < end; ++i) rows[i] = uint8_t(rows[i] + up[i - start]);
    });
    if (!summed) return summed.err();
    std::copy_n(rows.begin() + (expect - row), row, above.begin());
    return rows;
}

Result<Bytes> StripeDecoder::decode_stripe(size_t index, const StopTest& stop) {
    StopPoll poll(stop);
    return decode_stripe(index, poll);
}

Result<Bytes> StripeDecoder::decode_stripe(size_t index, StopPoll& stop) {
    if (index >= entries_.size()) return Error{strf("stripe index {} out of range", index)};
    try {
        return decode_in_order(index, stop);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return out_of_memory_error(width_, entries_[index].rows);
}

Result<Bytes> StripeDecoder::decode_in_order(size_t index, StopPoll& stop) {
    // Continue from the last decoded stripe when it lies before `index`; otherwise start again from the
    // zero row above stripe 0. The row above is copied when the first stripe with rows needs it, so
    // that a failure changes nothing and stripes of no rows cost nothing.
    const bool resume = index != 0 && last_stripe_ >= 0 && index > size_t(last_stripe_);
    size_t k = resume ? size_t(last_stripe_) + 1 : 0;
    Bytes above;
    bool copied = false;
    for (;; ++k) {
        uint64_t work = 1;
        if (!copied && uint64_t(width_) * entries_[k].rows > 0) {
            above = resume && !predictor_.empty() ? predictor_ : Bytes(size_t(width_) * 3, 0);
            copied = true;
            work += above.size();
        }
        if (stop(work)) return stopped_error();
        auto rows = decode_one(k, above, stop);
        if (!rows || k == index) {
            if (rows) {
                if (copied || !resume) predictor_ = std::move(above);
                last_stripe_ = int32_t(index);
            }
            return rows;
        }
    }
}

size_t stripes_to_read(std::span<const StripeDirEntry> entries, uint32_t width, uint32_t height) {
    if (width == 0) return 0;
    for (size_t k = entries.size(); k > 0; --k)
        if (entries[k - 1].rows > 0 && entries[k - 1].first_row < height) return k;
    return 0;
}

Result<DecodedImage> decode_striped(ByteSpan stream, const DecodeContext& ctx) {
    auto copy = copied_bytes(stream, ctx.stop);
    if (!copy) return copy.err();
    auto d = StripeDecoder::open(std::move(*copy), ctx.max_output_bytes);
    if (!d) return d.err("StripeDecoder open: ");
    const uint32_t w = d->width(), h = d->height();
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();
    // The writer's entries hold each row of the picture once. A directory whose entries hold more rows
    // together is refused before any stripe is inflated: overlapping entries would inflate rows over
    // and over for a picture that uses them once. The stripes are read up to the last one with a row
    // in the picture: those after it change no pixel, and are neither inflated nor checked.
    uint64_t stripe_rows = 0;
    for (const StripeDirEntry& e : d->entries()) stripe_rows += e.rows;
    if (stripe_rows > h)
        return Error{strf("StripeDecoder decode: the stripes hold {} rows, the picture {}", stripe_rows, h)};
    const uint64_t row = uint64_t(w) * 3;
    const size_t count = stripes_to_read(d->entries(), w, h);
    const std::span<const StripeDirEntry> read(d->entries().data(), count);
    // A stripe whose data lies outside the stream or cannot inflate to its rows fails the decode: then
    // the stripes are read in order, keeping none, until the first error, and no image is allocated.
    const bool doomed = std::any_of(read.begin(), read.end(), [&](const StripeDirEntry& e) {
        return uint64_t(e.offset) + e.length > stream.size() || max_inflated_size(e.length) < row * e.rows;
    });
    for (size_t i = 0; doomed && i < count; ++i)
        if (auto rows = d->decode_stripe(i, ctx.stop); !rows) return rows.err("StripeDecoder decode: ");
    auto px = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!px) return px.err();
    for (size_t i = 0; i < count; ++i) {
        auto rows = d->decode_stripe(i, ctx.stop);
        if (!rows) return rows.err("StripeDecoder decode: ");
        const StripeDirEntry& e = d->entries()[i];
        for (uint64_t r = 0; r < e.rows && row > 0; ++r) {
            const uint64_t y = uint64_t(e.first_row) + r;
            if (y < h) std::copy_n(rows->begin() + r * row, row, px->begin() + y * row);
            if (ctx.stop(row)) return stopped_error();
        }
    }
    return DecodedImage{std::move(px).value(), w, h, method::RawZlib{}};
}

DecodeMemory striped_memory(ByteSpan stream) {
    if (stream.size() < kDirOffset + kDirHead) return {};
    const uint64_t n = load_be16(stream.data() + kDirOffset);
    const uint64_t dir_len = kDirHead + n * kStripeDirEntrySize;
    if (stream.size() < kDirOffset + dir_len) return {};
    auto dir = parse_stripe_directory(stream.subspan(kDirOffset, size_t(dir_len)));
    if (!dir) return {};
    const uint32_t w = load_le32(stream.data() + 6), h = load_le32(stream.data() + 10);
    const uint64_t row = uint64_t(w) * 3;
    uint64_t stripe = 0;
    const size_t count = stripes_to_read(dir->entries, w, h);
    for (size_t k = 0; k < count; ++k) {
        const StripeDirEntry& e = dir->entries[k];
        const uint64_t length = uint64_t(e.offset) + e.length > stream.size() ? 0 : e.length;
        stripe = std::max(stripe, inflate_room(row * e.rows, length));
    }
    const uint64_t directory = n * sizeof(StripeDirEntry);
    return picture_and(w, h, held_add(held_add(stream.size(), directory), held_add(stripe, 2 * row)));
}

}  // namespace qpx

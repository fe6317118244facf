// Fuzz target: decode_image must return a value or an error for any bytes, never crash, and never
// return an image whose buffer disagrees with its size; striped streams are also read stripe by stripe.
// A stream refused from its header (refusal_at_once) fails with that refusal's text.
// An input read through decode_image is decoded a second time with a stop test that says stop at a
// question the stream's hash picks: the decode ends at that very question, or it asked fewer and
// gives what the first decode gave (when both read the stream).
//
// Each input may decode at most 4 MiB: every run stays short (a larger limit lets the corpus drift to
// inputs of tens of milliseconds each), and headers over it still go through the limit's checks.
//
// The input's last byte chooses the entry: an even byte decode_image; an odd one the decoder's internal
// entry with the whole-inflate threshold at 0, so that the intermediate payloads (residual planes,
// colour-cache records) are read in zlib's pieces, row by row. Through decode_image no input reaches
// that reading: within 4 MiB of output none passes its threshold of 16 MiB. The bytes before the last
// are the stream.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "decoder.h"
#include "qpx/codec.h"
#include "qpx/stripe.h"

namespace {
constexpr uint64_t kFuzzDecodeLimit = uint64_t{4} << 20;

uint64_t fnv1a(const qpx::Bytes& b) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
    return h;
}

// A striped stream read stripe by stripe: every stripe has its entry's size, and asking for stripes
// out of order (the last again, the first, one in the middle) gives the rows that the in-order pass gave.
void check_stripe_access(const uint8_t* data, size_t size) {
    if (size < 20 || data[4] != 6 || data[5] != 0x40) return;
    auto d = qpx::StripeDecoder::open(qpx::Bytes(data, data + size), kFuzzDecodeLimit);
    if (!d) return;
    std::vector<uint64_t> sums;
    for (size_t i = 0; i < d->stripe_count(); ++i) {
        auto rows = d->decode_stripe(i);
        if (!rows) break;
        if (rows->size() != uint64_t(d->entries()[i].rows) * d->width() * 3) std::abort();
        sums.push_back(fnv1a(*rows));
    }
    if (sums.empty()) return;
    for (size_t i : {sums.size() - 1, size_t{0}, sums.size() / 2}) {
        auto rows = d->decode_stripe(i);
        if (!rows || fnv1a(*rows) != sums[i]) std::abort();
    }
}

// The internal entry, reading every intermediate payload in pieces; a failed allocation is an error
// text, as decode_image makes it.
qpx::Result<qpx::DecodedImage> decode_in_pieces(qpx::ByteSpan stream) {
    qpx::DecodeContext ctx;
    ctx.max_output_bytes = kFuzzDecodeLimit;
    ctx.whole_inflate_max = 0;
    try {
        return qpx::decode_stream(stream, ctx);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return qpx::Error{"Out of memory"};
}

// The decode stopped at question k (1 to 4).
void check_stop(const uint8_t* data, size_t size, const qpx::Result<qpx::DecodedImage>& whole) {
    const uint64_t k = fnv1a(qpx::Bytes(data, data + size)) % 4 + 1;
    uint64_t asked = 0;
    const qpx::StopTest stop = [&] { return ++asked >= k; };
    auto r = qpx::decode_image(qpx::ByteSpan(data, size), kFuzzDecodeLimit, stop);
    if (!r && r.stopped()) {
        if (asked != k) std::abort();  // no question after the one that said stop
    } else if (asked >= k) {
        std::abort();  // a stop was passed over
    } else if (r && whole && r->pixels != whole->pixels) {
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qpx::ByteSpan stream(data, size - 1);
    const bool pieces = (data[size - 1] & 1) != 0;
    auto r = pieces ? decode_in_pieces(stream) : qpx::decode_image(stream, kFuzzDecodeLimit);
    if (r) {
        const uint64_t expected = uint64_t(r->width) * r->height * 3;
        if (r->pixels.size() != expected || expected > kFuzzDecodeLimit) std::abort();
    } else if (r.error().empty() || r.stopped()) {
        std::abort();  // every failure carries a text; nothing stops a decode without a stop test
    }
    // What the codec refuses from the header alone is the decode's answer.
    if (auto refusal = qpx::refusal_at_once(stream); refusal && (r || r.error() != refusal->text))
        std::abort();
    check_stripe_access(stream.data(), stream.size());
    if (!pieces) check_stop(stream.data(), stream.size(), r);
    return 0;
}

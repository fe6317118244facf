// Output budgets of the candidate coders: a budget that the stream fits exactly changes no byte of it,
// and one byte less gives no stream, so a budget can stop a loser but never change the winner.
#include <gtest/gtest.h>

#include <functional>

#include "color_cache.h"
#include "colorspace.h"
#include "dct.h"
#include "delta.h"
#include "lz77_rans.h"
#include "paeth_predict.h"
#include "palette.h"
#include "pred_grad.h"
#include "predictive_images.h"
#include "predictor14.h"
#include "smart_blocks.h"
#include "smooth_grad.h"
#include "stripe.h"
#include "subpal.h"
#include "test_images.h"

namespace qpx {
namespace {

using Coder = std::function<std::optional<EncodeResult>(uint64_t budget)>;

// Coders report "no stream" either as a Result with an error or as an empty optional; the kept()
// overloads turn both into an optional so that one table can hold them all. The error text is
// dropped here, so a coder that fails for another reason also reads as "no stream".
std::optional<EncodeResult> kept(Result<EncodeResult> r) {
    if (!r) return std::nullopt;
    // Moves the stream out of the by-value parameter rather than copying it.
    return std::move(r).value();
}
std::optional<EncodeResult> kept(std::optional<EncodeResult> r) { return r; }

// Each coder runs three times: without a limit to learn its length n, then with budgets n and n -
// 1. If the free run gives 500 bytes, a budget of 500 must give the same 500 bytes and 499 must
// give nothing. This needs coders that repeat their output exactly for the same input.
TEST(Budgets, FitExactlyOrGiveNothing) {
    const test::TestImage photo = test::make_photo_like(96, 70, 1);
    const test::TestImage few = test::make_few_colors(64, 40, 6, 2);
    const test::TestImage tiles = test::make_tiled_colors(100, 70, 4, 3);
    const test::TestImage rows = test::make_smooth_rows(64, 48, 4);
    // The column form gets the row picture with its sides swapped, so both forms meet the same
    // smoothness along their own direction.
    const test::TestImage cols = test::transposed(rows);
    const test::TestImage soft = test::make_soft_grey(120, 96, 2);
    const test::TestImage tall = test::make_photo_like(40, 600, 5);  // three stripes
    // 800 x 700 is 560,000 pixels, past 524,288 bytes even at one byte a pixel.
    const test::TestImage big = test::make_photo_like(800, 700, 6);  // above 512 KiB: zlib-only delta parts
    // The returned coder copies fn but only refers to the image, so pass a named image that
    // outlives the table, not a temporary.
    auto on = [](const test::TestImage& t, auto fn) {
        return Coder([&t, fn](uint64_t b) { return kept(fn(ByteSpan(t.pixels), t.width, t.height, b)); });
    };
    const TuningValues tuned{1, 4, 2, 1};  // above 3 MiB: RLE_RANS payloads at the custom levels
    // 1,100,000 pixels exceed 3 MiB (3,145,728 bytes) only from three bytes a pixel up, so a
    // smaller picture could miss the custom levels.
    const test::TestImage huge = test::make_screen_like(1100, 1000, 7);
    const struct {
        const char* name;
        Coder coder;
    } cases[] = {
        {"palette", on(few, [](auto... a) { return encode_palette(a...); })},
        {"sub-palette", on(tiles, [](auto... a) { return encode_subpal(a...); })},
        {"SmoothGrad rows", on(rows, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_smooth_grad_form(p, w, h, false, b); })},
        {"SmoothGrad columns", on(cols, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_smooth_grad_form(p, w, h, true, b); })},
        {"PaethPredict filter 0", on(photo, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_paeth_filter(p, w, h, 0, b); })},
        {"PaethPredict filter 3", on(photo, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_paeth_filter(p, w, h, 3, b); })},
        {"Predict14", on(photo, [](auto... a) { return encode_predict14(a...); })},
        {"PredGradV7", on(photo, [](auto... a) { return encode_pred_grad_v7(a...); })},
        {"subgreen", on(photo, [](auto... a) { return encode_predict14_subgreen(a...); })},
        {"ColorCacheP14", on(few, [](auto... a) { return encode_color_cache_p14(a...); })},
        {"LZ77+rANS", on(photo, [](auto... a) { return encode_lz77_rans(a...); })},
        {"DCT", on(soft, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_dct_quality(p, w, h, 80, 0.9, b); })},
        {"SmartBlocks", on(soft, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_smart_blocks(p, w, h, 50, 0.9, b); })},
        {"raw", on(photo, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return enc_raw(p, w, h, {}, b); })},
        {"delta, RLE_RANS or zlib", on(photo, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_delta_part(p, w, h, {true, 0, false, {}}, b); })},
        {"raw payload, RLE_RANS or zlib", on(photo, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_delta_part(p, w, h, {false, 0, false, {}}, b); })},
        {"delta above 512 KiB", on(big, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_delta_part(p, w, h, {true, 0, false, {}}, b); })},
        {"delta at level 4 in RLE_RANS", on(huge, [&](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_delta_part(p, w, h, delta_zlib_parts(p.size(), tuned)[0], b); })},
        {"striped", on(tall, [](ByteSpan p, uint32_t w, uint32_t h, uint64_t b) { return encode_stripe_full(p, w, h, 0, 0, b); })},
    };
    // A failed ASSERT leaves the whole test, so the cases after it do not run; a failed EXPECT
    // lets them go on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto full = c.coder(kNoBudget);
        ASSERT_TRUE(full);
        const uint64_t n = full->data.size();
        const auto exact = c.coder(n);
        ASSERT_TRUE(exact);
        EXPECT_TRUE(exact->data == full->data);
        // n is unsigned: for an empty stream n - 1 would wrap to the largest budget instead of a
        // tighter one.
        EXPECT_FALSE(c.coder(n - 1));
    }
}

// The shared level-6 payload gives the raw stream and the delta stage's raw payload the bytes they
// make on their own.
TEST(Budgets, SharedRawPayloadIsTheSame) {
    for (const test::TestImage& img : {test::make_photo_like(96, 70, 1), test::make_photo_like(800, 700, 6)}) {
        // The count of 2 stands for the two users of the payload and matches the two done() calls
        // below.
        SharedRawDeflate shared(img.pixels, 2);
        EXPECT_EQ(enc_raw(img.pixels, img.width, img.height, {}, kNoBudget, &shared)->data,
                  enc_raw(img.pixels, img.width, img.height, {})->data);
        // The leading false picks the raw payload, as in the table's "raw payload" case; true
        // there picks the delta.
        const DeltaPart raw_part{false, 0, false, method::DeltaZlib{}};
        // Uses the same shared object after enc_raw, so it also shows that the first user left the
        // payload intact.
        EXPECT_EQ(encode_delta_part(img.pixels, img.width, img.height, raw_part, kNoBudget, &shared)->data,
                  encode_delta_part(img.pixels, img.width, img.height, raw_part)->data);
        // Freed by its last user; asked again, it is the same stream.
        const Bytes before = shared.get();
        // The copy in before must be taken ahead of these calls, as the comparison needs bytes
        // that do not depend on the shared object.
        shared.done();
        shared.done();
        EXPECT_EQ(shared.get(), before);
    }
}

}  // namespace
}  // namespace qpx

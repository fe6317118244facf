// Stopping a decode: every stream kind asks the stop test often (at least once per poll step of its
// output), gives the same pixels as without one, and ends with the stop at whichever question says so,
// whether the test counts its questions or another thread sets it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "color_cache.h"
#include "colorspace.h"
#include "dct.h"
#include "delta.h"
#include "entropy.h"
#include "lz77_rans.h"
#include "paeth_predict.h"
#include "palette.h"
#include "pred_grad.h"
#include "predictive_images.h"
#include "predictor14.h"
#include "qpx/stop_poll.h"
#include "rle.h"
#include "smart_blocks.h"
#include "smooth_grad.h"
#include "stream_builders.h"
#include "stripe.h"
#include "subpal.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::container_with;
using test::zlib_of;

// A test that counts the questions it is asked and says stop from question `stop_at` on (never for 0).
struct CountedStop {
    uint64_t stop_at = 0;
    uint64_t asked = 0;
    StopTest test() {
        return [this] { return ++asked >= stop_at && stop_at != 0; };
    }
};

TEST(StopPoll, AsksOncePerStepAndHoldsAStop) {
    CountedStop counted{3};
    const StopTest test = counted.test();
    StopPoll poll(test);
    EXPECT_TRUE(poll.active());
    for (uint64_t i = 0; i + 1 < kStopPollStep; ++i) ASSERT_FALSE(poll(1));
    EXPECT_EQ(counted.asked, 0u);
    EXPECT_FALSE(poll(1));                  // the step is full: asked once
    EXPECT_FALSE(poll(5 * kStopPollStep));  // more work than a step: asked once more
    EXPECT_EQ(counted.asked, 2u);
    EXPECT_TRUE(poll.now());
    EXPECT_TRUE(poll(1));  // stopped: no more questions
    EXPECT_TRUE(poll.now());
    EXPECT_EQ(counted.asked, 3u);

    StopPoll never;
    EXPECT_FALSE(never.active());
    EXPECT_FALSE(never(UINT64_MAX));
    EXPECT_FALSE(never.now());
    const StopTest empty;
    EXPECT_FALSE(StopPoll(empty).active());
}

// The stream of an encoder's result (a Result or an optional); none, and a failure, when it gave none.
template <class Encoded>
Bytes stream_of(Encoded r, const char* name) {
    EXPECT_TRUE(r) << name << " gave no stream";
    return r ? std::move(r->data) : Bytes{};
}

struct StreamCase {
    std::string name;
    Bytes stream;
};

// One stream of every kind the readers know, each of at least 3 MiB of output (its rows, symbols, runs,
// blocks or tiles set by the stream).
std::vector<StreamCase> stream_cases() {
    constexpr uint32_t w = 1024, h = 1024;
    const test::TestImage photo = test::make_photo_like(w, h, 1);
    const test::TestImage soft = test::make_soft_grey(w, h, 2);
    const test::TestImage few = test::make_few_colors(w, h, 6, 2);
    const test::TestImage tiles = test::make_tiled_colors(w, h, 4, 3);
    const test::TestImage rows = test::make_smooth_rows(w, h, 4);
    const Bytes& px = photo.pixels;
    auto with_marker = [](Bytes s, uint8_t m) {
        s[4] = m;
        return s;
    };

    const Bytes p14 = stream_of(encode_predict14(soft.pixels, w, h), "Predict14");
    std::vector<StreamCase> cases = {
        {"compact zlib", test::raw_stream(w, h, px)},
        {"compact left delta", compact_stream(0x81, w, h, zlib_of(delta_filter(px, w)))},
        {"compact colour differences", compact_stream(0x82, w, h, zlib_of(px))},
        {"compact rANS", compact_stream(0x80, w, h, rans_encode(px))},
        {"compact rANS of runs ('a')",
         compact_stream(0x80, w, h, cat(bytes_of({'a'}), rans_encode(encode_rle(px))))},
        {"compact runs ('R')", compact_stream(0x80, w, h, encode_rle(few.pixels))},
        {"container zlib", container_with(0x80, w, h, zlib_of(px))},
        {"container legacy filter", container_with(0x84, w, h, zlib_of(px))},
        {"container rANS", container_with(0x80, w, h, rans_encode(px))},
        {"striped", stream_of(encode_stripe_full(px, w, h, 0, 0), "striped")},
        {"LZ77+rANS", stream_of(encode_lz77_rans(soft.pixels, w, h), "LZ77+rANS")},
        {"ContextRans rANS", compact_stream(0x9B, w, h, zlib_of(rans_encode(px)))},
        {"ContextRans bytes", compact_stream(0x9B, w, h, zlib_of(px))},
        {"Predict14", p14},
        {"PredGradV7", stream_of(encode_pred_grad_v7(soft.pixels, w, h), "PredGradV7")},
        {"Predict14 subgreen", stream_of(encode_predict14_subgreen(soft.pixels, w, h), "Predict14 subgreen")},
        {"Predict14 YCoCg", with_marker(p14, 0x96)},
        {"ColorCacheP14", stream_of(encode_color_cache_p14(few.pixels, w, h), "ColorCacheP14")},
        {"PaethPredict", stream_of(encode_paeth_filter(soft.pixels, w, h, 0), "PaethPredict")},
        {"PNGFilter", test::png_filter_stream(w, h, Bytes(h, 4), px)},
        {"SmoothGrad", stream_of(encode_smooth_grad_form(rows.pixels, w, h, false), "SmoothGrad")},
        {"SmartBlocks", stream_of(encode_smart_blocks(soft.pixels, w, h, 50, 0.9), "SmartBlocks")},
        {"DCT", stream_of(encode_dct_quality(soft.pixels, w, h, 80, 0.9), "DCT")},
        {"palette", stream_of(encode_palette(few.pixels, w, h), "palette")},
        {"sub-palette", stream_of(encode_subpal(tiles.pixels, w, h), "sub-palette")},
        {"Solid", compact_stream(0x8F, w, h, bytes_of({1, 2, 3}))},
        {"RepeatRow", compact_stream(0x87, w, h, bytes_of({2, 2, 1, 2, 3, 4, 5, 6}))},
        {"LinearGrad2D", compact_stream(0x88, w, h, bytes_of({0, 1, 1, 2, 3, 200, 100, 50}))},
    };
    // SmartDCT: one transformed block record (no AC levels) per block; DC-only: one 6-byte record each.
    Bytes records, dc_records;
    for (uint32_t b = 0; b < (w / 8) * (h / 8); ++b) {
        records = cat(std::move(records), test::smart_dct_record(0, int32_t(b % 97), 3, -5));
        dc_records = cat(std::move(dc_records), bytes_of({128 + int(b % 3), 0, 127, 0, 129, 0}));
    }
    cases.push_back({"SmartDCT", test::smart_dct_stream(w, h, w / 8, h / 8, records)});
    cases.push_back({"DC-only DCT", compact_stream(0xD0, w, h, cat(bytes_of({50}), dc_records))});
    // Hybrid: a raw base with every block corrected.
    const uint64_t blocks = (w / 8) * (h / 8);
    cases.push_back({"Hybrid", test::hybrid_stream(w, h, test::raw_stream(w, h, px), Bytes(blocks / 8, 0xFF),
                                                   zlib_of(Bytes(blocks * 192, 130)))});
    return cases;
}

TEST(Stop, EveryStreamKindAsksOftenAndStopsAtTheQuestionThatSaysSo) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        auto plain = decode_image(c.stream);
        ASSERT_TRUE(plain) << plain.error();
        const uint64_t made = plain->pixels.size();
        ASSERT_GE(made, 3 * kStopPollStep);

        CountedStop never;
        auto asked = decode_image(c.stream, kDefaultDecodeLimit, never.test());
        ASSERT_TRUE(asked) << asked.error();
        EXPECT_TRUE(asked->pixels == plain->pixels);
        // At most about one step of output between two questions.
        EXPECT_LE(made, (never.asked + 1) * kStopPollStep) << never.asked << " questions";

        // Every question can stop the decode, the last ones included: no stage takes a stop for a
        // failure of its own and goes on.
        for (uint64_t k = 1; k <= never.asked; ++k) {
            CountedStop at_k{k};
            auto stopped = decode_image(c.stream, kDefaultDecodeLimit, at_k.test());
            ASSERT_FALSE(stopped) << "not stopped at question " << k;
            EXPECT_TRUE(stopped.stopped()) << stopped.error();
            EXPECT_EQ(at_k.asked, k);
        }
    }
}

// A test set by another thread while the decode runs: the decode ends at the next question.
TEST(Stop, AnotherThreadStopsARunningDecode) {
    const uint32_t w = 4096, h = 4096;  // 48 MiB of zero rows: tens of questions
    const Bytes stream = test::raw_stream(w, h, Bytes(size_t(w) * h * 3, 0));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> asked{0};
    std::atomic<uint64_t> asked_after_stop{0};
    const StopTest test = [&] {
        ++asked;
        const bool now = stop.load();  // read once: the answer and the count must agree
        if (now) ++asked_after_stop;
        return now;
    };
    Result<DecodedImage> outcome = Error{"not run"};
    std::thread decoder([&] { outcome = decode_image(stream, kDefaultDecodeLimit, test); });
    while (asked == 0) std::this_thread::yield();  // the decode is under way
    stop = true;
    decoder.join();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.stopped());
    EXPECT_EQ(asked_after_stop, 1u);
}

// The stripe reader: a stop leaves the decoder as it was, so the next call decodes the stripe whole.
TEST(Stop, AStoppedStripeLeavesTheStripeReaderAsItWas) {
    const test::TestImage img = test::make_photo_like(2048, 700, 4);  // stripes of 1.5 MiB
    auto dec = StripeDecoder::open(encode_stripe_full(img.pixels, img.width, img.height, 0, 0).value().data);
    ASSERT_TRUE(dec);
    ASSERT_TRUE(dec->decode_stripe(0));
    CountedStop at_2{2};
    auto stopped = dec->decode_stripe(1, at_2.test());
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.stopped());
    EXPECT_EQ(dec->last_stripe(), 0);
    auto rows = dec->decode_stripe(1);
    ASSERT_TRUE(rows) << rows.error();
    const size_t row = size_t(img.width) * 3;
    EXPECT_TRUE(std::equal(rows->begin(), rows->end(), img.pixels.begin() + std::ptrdiff_t(256 * row)));
}

}  // namespace
}  // namespace qpx

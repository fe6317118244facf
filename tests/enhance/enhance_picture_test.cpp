// The enhancement road: the output budget, the classic filters by scene, the model road with its
// fallbacks, and cancellation.
#include "enhance/enhance_picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <sstream>
#include <thread>

#include "enhance/sharpen.h"
#include "qpx/strf.h"
#include "tiny_models.h"

namespace qpx::app {
namespace {

// Given to Upscaler as the reason there is no runtime, so a model run fails when its session is
// created. The fallback test expects this same text, in parentheses, inside the logged failure
// line.
const char kNoRuntime[] = "libonnxruntime.so.1: cannot open shared object file";

// A flat picture of one RGBA colour. The pixel count is multiplied as size_t, so large sizes do
// not wrap in 32 bits.
RgbaBuffer filled(uint32_t width, uint32_t height, std::array<uint8_t, 4> px) {
    RgbaBuffer p{{}, width, height};
    for (size_t i = 0; i < size_t{width} * height; ++i) p.pixels.insert(p.pixels.end(), px.begin(), px.end());
    return p;
}

// What a copying sharpening filter writes for the whole picture.
std::vector<uint8_t> filtered(bool (*filter)(std::span<const uint8_t>, std::vector<uint8_t>&, uint32_t,
                                             uint32_t, const StopTest&),
                              const std::vector<uint8_t>& in, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    // An empty StopTest means nothing asks the filter to stop, so it must report success. The
    // check is EXPECT because ASSERT returns without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(filter(in, out, width, height, {}));
    return out;
}

// 3 x 3 grey columns 0, 100, 200: 3 colours, no saturation, its interior sample an edge.
RgbaBuffer text_like() {
    RgbaBuffer p{{}, 3, 3};
    for (int i = 0; i < 9; ++i) {
        // i % 3 is the column, so each row reads 0, 100, 200. Only the centre pixel of a 3 x 3
        // picture is interior, which is why the scene log reports high contrast as 100.0%.
        const uint8_t v = uint8_t(100 * (i % 3));
        p.pixels.insert(p.pixels.end(), {v, v, v, 255});
    }
    return p;
}

TEST(ModelBudget, SixteenMegapixelsOfOutputComputedIn64Bits) {
    struct Case {
        uint32_t w, h, scale;
        bool fits;
    };
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    // The limit itself still fits: 1000 x 1000 at 4 gives 4000 x 4000 = 16,000,000, while 1001 x
    // 1000 gives 16,016,000. In 32 bits kMax x kMax x 16 would wrap to 16 and pass. A zero width
    // makes no output, so it fits at any height.
    const Case cases[] = {
        {1000, 1000, 4, true}, {1001, 1000, 4, false}, {2000, 2000, 2, true}, {2000, 2001, 2, false},
        {4000, 4000, 1, true}, {kMax, kMax, 4, false}, {kMax, 1, 4, false},   {0, kMax, 4, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(within_model_budget(c.w, c.h, c.scale), c.fits) << c.w << "x" << c.h << " at " << c.scale;
    }
}

TEST(EnhancePicture, ClassicFilterByScene) {
    // No model is set, so both scales below take the classic filter and keep the picture's size.
    const Upscaler up(Error{kNoRuntime});
    const RgbaBuffer photo = filled(4, 4, {200, 100, 100, 255});
    const RgbaBuffer text = text_like();
    std::vector<uint8_t> text_sharpened = filtered(adaptive_sharpen, text.pixels, 3, 3);
    // The push changes the buffer in place and must come after the adaptive sharpening, as the
    // expected text picture is the result of both in that order.
    ASSERT_TRUE(edge_contrast_push(text_sharpened, 3, 3));
    struct Case {
        const char* name;
        RgbaBuffer preview;
        SceneKind scene;
        std::vector<uint8_t> picture;
        std::string log;
    };
    // For the photo colour, saturation is (200 - 100) / 200 = 0.50. A picture without pixels skips
    // the detection line and stays Unknown, but still logs the photo filter's line.
    const Case cases[] = {
        {"photo", photo, SceneKind::Photo, filtered(light_unsharp_mask, photo.pixels, 4, 4),
         "[sharpen] 场景检测: 颜色=1, 饱和度=0.50, 高对比=0.0%\n[viewer] 场景: 照片/轻量锐化\n"},
        {"text", text, SceneKind::TextScreenshot, text_sharpened,
         "[sharpen] 场景检测: 颜色=3, 饱和度=0.00, 高对比=100.0%\n[viewer] 场景: 截图/文字锐化\n"},
        {"no pixels", RgbaBuffer{{}, 0, 5}, SceneKind::Unknown, {}, "[viewer] 场景: 照片/轻量锐化\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t scale : {2u, 4u}) {
            std::ostringstream log;
            Result<EnhanceOutcome> out = enhance_picture(up, c.preview, scale, nullptr, log);
            ASSERT_TRUE(out.ok());
            EXPECT_EQ(out->scene, c.scene);
            EXPECT_FALSE(out->cancelled);
            EXPECT_EQ(out->picture.width, c.preview.width);
            EXPECT_EQ(out->picture.height, c.preview.height);
            EXPECT_EQ(out->picture.pixels, c.picture);
            EXPECT_EQ(log.str(), c.log);
        }
    }
}

TEST(EnhancePicture, ModelRoadFallsBackToTheClassicFilter) {
    const RgbaBuffer photo = filled(4, 4, {200, 100, 100, 255});
    const std::string scene = "[sharpen] 场景检测: 颜色=1, 饱和度=0.50, 高对比=0.0%\n";
    const std::string classic = "[viewer] 场景: 照片/轻量锐化\n";
    const std::string failed = std::string("[viewer] AI超分失败: 创建 Session 失败: 没有 ONNX Runtime (") +
                               kNoRuntime + ")，降级到锐化\n";
    struct Case {
        const char* name;
        bool model_2x, model_4x;
        uint32_t scale;
        std::string log;
    };
    // A 2x request does not use a 4x model, so the first case logs no attempt and no failure. A 4x
    // request does make use of a lone 2x model, and its failure is logged once, before the classic
    // filter's line.
    const Case cases[] = {
        {"2x with only a 4x model: no model line", false, true, 2, scene + classic},
        {"2x model failing", true, false, 2, scene + "[viewer] 场景: 截图/AI 2x超分\n" + failed + classic},
        {"4x model failing", false, true, 4, scene + "[viewer] 场景: 截图/AI 4x超分\n" + failed + classic},
        {"4x as 2x twice failing", true, false, 4,
         scene + "[viewer] 场景: 截图/AI 4x超分\n" + failed + classic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upscaler up(Error{kNoRuntime});
        if (c.model_2x) up.set_model(2, "models/RGT_x2.onnx");
        if (c.model_4x) up.set_model(4, "models/RGT_x4.onnx");
        std::ostringstream log;
        Result<EnhanceOutcome> out = enhance_picture(up, photo, c.scale, nullptr, log);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(log.str(), c.log);
        // After a failed model run the picture is the sharpened source at its own 4 x 4 size,
        // whatever scale was asked for.
        EXPECT_EQ(out->picture.pixels, filtered(light_unsharp_mask, photo.pixels, 4, 4));
    }
}

TEST(EnhancePicture, AboveTheBudgetOnlyTheSceneSharpeningRuns) {
    Upscaler up(Error{kNoRuntime});
    // With a model set, it is the budget and not a lack of models that keeps the model road
    // closed; the expected log therefore has no AI line.
    up.set_model(2, "models/RGT_x2.onnx");
    // One column too many: 4002 x 4000 is 16,008,000 pixels, while 2000 x 2000 at 2x would just
    // fit.
    const RgbaBuffer grey = filled(2001, 2000, {90, 90, 90, 255});
    std::ostringstream log;
    Result<EnhanceOutcome> out = enhance_picture(up, grey, 2, nullptr, log);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(log.str(),
              "[sharpen] 场景检测: 颜色=1, 饱和度=0.00, 高对比=0.0%\n"
              "[viewer] 超分输出 4002×4000 超过 16000000 像素上限，只做场景锐化\n"
              "[viewer] 场景: 照片/轻量锐化\n");
    EXPECT_EQ(out->picture.width, 2001u);
    EXPECT_EQ(out->picture.pixels, grey.pixels);  // flat: the mask changes nothing
}

TEST(EnhancePicture, TheSharpenedPictureMustFitTheSpareMemory) {
    const Upscaler up(Error{kNoRuntime});
    const RgbaBuffer photo = filled(4, 4, {200, 100, 100, 255});
    // The two pictures take the two classic roads, the light mask and the text sharpening, and
    // both must respect the memory budget.
    for (const RgbaBuffer& picture : {photo, text_like()}) {
        // 64 bytes for the 4 x 4 picture and 36 for the 3 x 3 one. Without a model the result
        // keeps the source's size, so the scale of 4 does not raise the need, and a budget of
        // exactly this many bytes is enough.
        const uint64_t bytes = picture.pixels.size();
        SCOPED_TRACE(testing::Message() << picture.width << "x" << picture.height);
        std::ostringstream log;
        Result<EnhanceOutcome> fits = enhance_picture(up, picture, 4, nullptr, log, MemoryBudget{bytes});
        ASSERT_TRUE(fits.ok());
        EXPECT_EQ(fits->picture.pixels.size(), bytes);
        Result<EnhanceOutcome> short_by_one = enhance_picture(up, picture, 4, nullptr, log, MemoryBudget{bytes - 1});
        ASSERT_FALSE(short_by_one.ok());
        EXPECT_EQ(short_by_one.error(), strf("Not enough memory: {}x{} needs {} bytes, {} available", picture.width,
                                             picture.height, bytes, bytes - 1));
    }
}

TEST(EnhancePicture, CancelledBeforeItStartsMakesNothing) {
    const Upscaler up(Error{kNoRuntime});
    RunCancel cancel;
    // Cancelled before the call, so even the scene detection must not run: the log stays empty.
    // Cancellation is an ok result with its flag set, not an error.
    cancel.cancel();
    std::ostringstream log;
    Result<EnhanceOutcome> out = enhance_picture(up, text_like(), 4, &cancel, log);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->cancelled);
    EXPECT_TRUE(out->picture.pixels.empty());
    EXPECT_EQ(log.str(), "");
}

using EnhancePictureWithRuntime = test::WithRuntime;

TEST_F(EnhancePictureWithRuntime, EnlargedPictureIsSharpenedAdaptively) {
    const RgbaBuffer in = test::pattern(5, 3);
    // 4x: with the 4x model in one pass; without it, two passes of the 2x model.
    const RgbaBuffer one_pass = test::expected_nearest(in, 4);
    const RgbaBuffer two_passes = test::expected_nearest(test::expected_nearest(in, 2), 2);
    struct Case {
        const char* name;
        const char* model_2x;
        const char* model_4x;
        uint32_t scale;
        RgbaBuffer enlarged;
    };
    // The last case sets both models and asks for 2x; picking the 4x one would give 20 x 12
    // instead of 10 x 6.
    const Case cases[] = {
        {"4x model", nullptr, "resize_x4.onnx", 4, one_pass},
        {"2x twice", "resize_x2.onnx", nullptr, 4, two_passes},
        {"2x", "resize_x2.onnx", "resize_x4.onnx", 2, test::expected_nearest(in, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upscaler up(runtime);
        if (c.model_2x) up.set_model(2, model(c.model_2x));
        if (c.model_4x) up.set_model(4, model(c.model_4x));
        std::ostringstream log;
        Result<EnhanceOutcome> out = enhance_picture(up, in, c.scale, nullptr, log);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->picture.width, 5 * c.scale);
        EXPECT_EQ(out->picture.height, 3 * c.scale);
        // After a model run the adaptive filter works alone, without the edge contrast push that
        // the text road adds.
        EXPECT_EQ(out->picture.pixels,
                  filtered(adaptive_sharpen, c.enlarged.pixels, c.enlarged.width, c.enlarged.height));
        // Only the end of the log is compared, as the detection line before it depends on the
        // pattern's colours.
        EXPECT_TRUE(log.str().ends_with(c.scale == 4 ? "[viewer] 场景: 截图/AI 4x超分\n"
                                                     : "[viewer] 场景: 截图/AI 2x超分\n"))
            << log.str();
    }
}

TEST_F(EnhancePictureWithRuntime, TheEnlargedPictureMustFitTheSpareMemoryToBeSharpened) {
    Upscaler up(runtime);
    up.set_model(2, model("resize_x2.onnx"));
    std::ostringstream log;
    // 5 x 3 enlarged to 10 x 6: 240 bytes.
    Result<EnhanceOutcome> out = enhance_picture(up, test::pattern(5, 3), 2, nullptr, log, MemoryBudget{239});
    // The 5 x 3 source takes only 60 bytes, so it is the enlarged picture that exceeds the budget,
    // by one byte. This is returned as an error and does not fall back to the classic filter.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Not enough memory: 10x6 needs 240 bytes, 239 available");
}

TEST_F(EnhancePictureWithRuntime, CancelEndsTheInferenceWithoutAPicture) {
    Upscaler up(runtime);
    up.set_model(2, model("endless.onnx"));
    RunCancel cancel;
    std::ostringstream log;
    // Ends the wait below if the call returns before a run is ever seen running, so that the test
    // fails on its checks instead of hanging.
    std::atomic<bool> done = false;
    // A placeholder that the worker overwrites. The main thread reads it, and the log, only after
    // join, so neither needs a lock.
    Result<EnhanceOutcome> out = Error{""};
    std::thread worker([&] {
        out = enhance_picture(up, test::pattern(6, 6), 2, &cancel, log);
        done = true;
    });
    while (!cancel.running() && !done) std::this_thread::yield();
    // Sent once the run is under way, so it has to interrupt the inference itself, unlike the test
    // that cancels before the call.
    cancel.cancel();
    worker.join();
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->cancelled);
    EXPECT_TRUE(out->picture.pixels.empty());
    // The cancelled line must be the last one: a cancelled run does not go on to the classic
    // filter as a failed one does.
    EXPECT_TRUE(log.str().ends_with("[viewer] 场景: 截图/AI 2x超分\n[viewer] AI超分已取消\n")) << log.str();
}

}  // namespace
}  // namespace qpx::app

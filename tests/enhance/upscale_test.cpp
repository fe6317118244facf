// The upscaler on the real runtime with tiny models whose every output value is known: tensor layout,
// value conversion, the model test load with its scale check, stage errors and cancellation.
#include "enhance/upscale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/fakes.h"
#include "tiny_models.h"

namespace qpx::app {
namespace {

using test::byte_of;
using test::channel;
using test::expected_nearest;
using test::input_of;
using test::pattern;

// What conv_d2s_x2.onnx gives (see make_models.py): pixel (2y + dy, 2x + dx) of channel c is input
// channel (c + 2 dy + dx) % 3 at (x, y) times kScales[k] plus kBiases[k], k = (2 dy + dx) x 3 + c.
RgbaBuffer expected_conv_d2s(const RgbaBuffer& in) {
    // Every scale is a power of two and every bias a multiple of 1/8, so the constants are exact
    // in float. Some entries can leave 0..1, which brings in the clamp of byte_of: k = 2 gives 2v
    // - 0.5, from -0.5 to 1.5.
    const float kScales[12] = {1.0f, 0.5f, 2.0f, 0.25f, 1.0f, 0.5f, 0.5f, 1.0f, 2.0f, 0.25f, 0.125f, 1.0f};
    const float kBiases[12] = {0.0f, 0.25f, -0.5f, 0.0f, 0.125f, 0.0f, 0.5f, -0.25f, 0.0f, 0.0f, 0.0f, 0.75f};
    // Each input pixel becomes 2 x 2 output pixels of 4 bytes, hence 16 bytes per input pixel.
    RgbaBuffer out{std::vector<uint8_t>(size_t{in.width} * in.height * 16), in.width * 2, in.height * 2};
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            // Position inside the 2 x 2 block, row by row, 0 to 3. Output pixel (3, 2) has block 1
            // and comes from input pixel (1, 1); its channel 2 has k = 5 and reads input channel
            // (2 + 1) % 3 = 0, times 0.5.
            const uint32_t block = (y % 2) * 2 + x % 2;
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t k = block * 3 + c;
                const float v =
                    input_of(channel(in, x / 2, y / 2, (c + block) % 3)) * kScales[k] + kBiases[k];
                out.pixels[(size_t{y} * out.width + x) * 4 + c] = byte_of(v);
            }
            out.pixels[(size_t{y} * out.width + x) * 4 + 3] = 255;
        }
    }
    return out;
}

// ASSERT_TRUE returns from this helper only, before a failed result is dereferenced; the calling
// test goes on with its next check.
void expect_same(const Result<RgbaBuffer>& got, const RgbaBuffer& want) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->width, want.width);
    EXPECT_EQ(got->height, want.height);
    EXPECT_EQ(got->pixels, want.pixels);
}

using Upscale = test::WithRuntime;

TEST_F(Upscale, OutputMatchesTheExpectedTensorExactly) {
    Upscaler up(runtime);
    up.set_model(2, model("conv_d2s_x2.onnx"));
    up.set_model(4, model("resize_x4.onnx"));
    // No size but 1x1 is square, so swapped width and height would show. The models are set once
    // and run at all four sizes.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {5, 3}, {2, 7}, {17, 9}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const RgbaBuffer in = pattern(w, h);
        expect_same(up.upscale_2x(in.pixels, w, h), expected_conv_d2s(in));
        expect_same(up.run_upscale(in.pixels, w, h, 4), expected_nearest(in, 4));
    }
}

TEST_F(Upscale, ModelsThatEnlargeOtherwiseThanTheirScale) {
    Upscaler up(runtime);
    // More values than needed: the first 3 x N are taken as the planes.
    up.set_model(2, model("resize_x4.onnx"));
    const RgbaBuffer in = pattern(3, 2);
    // The 4x model gives 3 x 12 x 8 = 288 values where 2x needs 3 x 6 x 4 = 72. Only the size is
    // checked, since the first 72 values are no meaningful 2x picture.
    Result<RgbaBuffer> more = up.upscale_2x(in.pixels, 3, 2);
    ASSERT_TRUE(more.ok()) << more.error();
    EXPECT_EQ(more->width, 6u);
    EXPECT_EQ(more->height, 4u);
    // Fewer: an error, no partial picture.
    up.set_model(4, model("resize_x3.onnx"));
    // Here 3 x 9 x 6 = 162 values face a need of 3 x 12 x 8 = 288.
    Result<RgbaBuffer> fewer = up.run_upscale(in.pixels, 3, 2, 4);
    ASSERT_FALSE(fewer.ok());
    EXPECT_EQ(fewer.error(), "模型输出只有 162 个值，3×2 放大 4x 到 12×8 需要 288 个");
}

TEST_F(Upscale, TestLoadRunsTheModelAndChecksItsScale) {
    Upscaler up(runtime);
    test::TempHome home;
    // The file exists, so its failure comes from its content and not from the path, unlike
    // missing.onnx.
    test::write_text(home.dir() / "junk.onnx", "not a model");
    const std::string missing = (home.dir() / "missing.onnx").string();
    struct Case {
        std::string path;
        uint32_t scale;
        std::string error;  // "" when the model passes; a prefix ending in ": " for the runtime's own text
    };
    const Case cases[] = {
        {model("conv_d2s_x2.onnx"), 2, ""},
        {model("resize_x2.onnx"), 2, ""},
        {model("resize_x4.onnx"), 4, ""},
        {model("resize_x3.onnx"), 4, "模型放大倍数是 3x，不是 4x (4×4 输入得到 [1, 3, 12, 12])"},
        {model("resize_x4.onnx"), 2, "模型放大倍数是 4x，不是 2x (4×4 输入得到 [1, 3, 16, 16])"},
        {model("wide_x2.onnx"), 2, "模型输出 [1, 3, 8, 12] 不是 4×4 输入的 2x 放大"},
        {model("int_output.onnx"), 2, "提取输出失败: 输出的元素类型是 6，不是 float"},
        {missing, 2, "加载模型失败: File at `" + missing + "` does not exist"},
        {(home.dir() / "junk.onnx").string(), 2, "加载模型失败: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Status s = up.check_model(c.path, c.scale);
        if (c.error.empty()) {
            EXPECT_TRUE(s.ok()) << s.error();
        } else if (c.error.ends_with(": ")) {
            // The rest of this text is the runtime's own, so only the prefix is compared, and the
            // length shows that something follows it.
            ASSERT_FALSE(s.ok());
            EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
            EXPECT_GT(s.error().size(), c.error.size());
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error(), c.error);
        }
    }
}

TEST_F(Upscale, StageErrors) {
    Upscaler up(runtime);
    const RgbaBuffer in = pattern(2, 2);
    // No model is set yet, and the two scales report that with different texts.
    EXPECT_EQ(up.upscale_2x(in.pixels, 2, 2).error(), "Real-CUGAN 2x 模型未加载");
    EXPECT_EQ(up.run_upscale(in.pixels, 2, 2, 4).error(), "模型路径未设置");
    up.set_model(2, model("resize_x2.onnx"));
    EXPECT_EQ(up.upscale_2x(in.pixels, 0, 5).error(), "创建 ndarray 失败: 图片 0×5 放大 2x 没有像素");
    EXPECT_EQ(up.upscale_2x(std::span(in.pixels).first(15), 2, 2).error(),
              "创建 ndarray 失败: 像素数据 15 字节，2×2 需要 16");
    // Sizes are 64-bit: a width whose double does not fit 32 bits is refused before anything else.
    EXPECT_EQ(up.upscale_2x(in.pixels, 0x80000000u, 1).error(),
              "创建 ndarray 失败: 输出 4294967296×2 超出可表示的尺寸");
    // The doubled width, 2147483648, still fits 32 bits, so this call gets as far as the check of
    // the data size. The 1073741824 x 3 x 4 bytes it names need 64-bit arithmetic.
    EXPECT_EQ(up.upscale_2x(in.pixels, 0x40000000u, 3).error(),
              "创建 ndarray 失败: 像素数据 16 字节，1073741824×3 需要 12884901888");
    // The missing file is reported by the next upscale. That call would succeed if the earlier
    // path were still in use.
    up.set_model(2, model("resize_x2.onnx") + ".gone");
    EXPECT_EQ(up.upscale_2x(in.pixels, 2, 2).error(),
              "加载模型失败: File at `" + model("resize_x2.onnx") + ".gone` does not exist");
}

TEST_F(Upscale, CancelStopsARunningInference) {
    Upscaler up(runtime);
    up.set_model(2, model("endless.onnx"));
    const RgbaBuffer in = pattern(4, 4);

    RunCancel before;
    before.cancel();
    // A cancel made before the run must still count, or this call would never return.
    EXPECT_EQ(up.upscale_2x(in.pixels, 4, 4, &before).error(), "ONNX 推理失败: 已取消");

    // The model never ends by itself: only the cancel can end this run.
    RunCancel during;
    // Ends the wait below if the upscale returns before running() is seen true, for example on a
    // load error.
    std::atomic<bool> done = false;
    Result<RgbaBuffer> result = Error{""};
    std::thread worker([&] {
        result = up.upscale_2x(in.pixels, 4, 4, &during);
        done = true;
    });
    while (!during.running() && !done) std::this_thread::yield();
    during.cancel();
    // The join must come before the checks: result is not atomic, and an ASSERT that returned with
    // the thread still joinable would end the process.
    worker.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "ONNX 推理失败: 已取消");
    EXPECT_FALSE(during.running());
}

// A plain TEST, without the fixture that skips, so it also runs where the runtime is absent.
TEST(UpscaleWithoutRuntime, EverySessionSaysThatNoRuntimeIsPresent) {
    Upscaler up(Error{"libonnxruntime.so.1: cannot open shared object file"});
    EXPECT_FALSE(up.has_runtime());
    EXPECT_EQ(up.runtime_text(), "没有 ONNX Runtime: libonnxruntime.so.1: cannot open shared object file");
    EXPECT_EQ(up.check_model("models/RGT_x2.onnx", 2).error(),
              "创建 Session 失败: 没有 ONNX Runtime (libonnxruntime.so.1: cannot open shared object file)");
    up.set_model(2, "models/RGT_x2.onnx");
    // True although nothing can be loaded: it tells that a path was set, not that the model works.
    EXPECT_TRUE(up.has_2x_model());
    EXPECT_FALSE(up.has_4x_model());
    const std::vector<uint8_t> px(16, 1);
    // 16 bytes are exactly 2 x 2 RGBA, so no size error gets in the way, and the text is the same
    // whatever the model path.
    EXPECT_EQ(up.upscale_2x(px, 2, 2).error(), up.check_model("x", 2).error());
}

}  // namespace
}  // namespace qpx::app

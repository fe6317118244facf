// The self-test with a fake grabber and stand-in codec entries: results and log lines of a good run,
// of a run without a display, and of every failure of the codec loopback.
#include "logic/diagnostics.h"

#include <gtest/gtest.h>

#include "app/fakes.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Runs the self-test against a fixed 64x32 picture instead of a real display and checks its
// results and log lines word for word. SetUp fills the fake grabber and points the devices at it;
// a test then swaps the grabber, the decoder or the encoder for a failing one and calls run(),
// which hands back the single message the self-test sent. Expected sizes and ratios come from
// encoding the same pixels again through encoded(), so they follow the encoder when its output
// changes. The fixture is built anew for each test, so one test's replacements don't reach the
// next.
class SelfTest : public testing::Test {
protected:
    void SetUp() override {
        grabber.picture = qpx::BgraBuffer{std::vector<uint8_t>(64 * 32 * 4), 64, 32};
        // The row stride is 256 bytes, so a value lasts 16 pixels and each row holds four of them;
        // the last byte, 8191 / 64, gives 127, so nothing wraps.
        for (size_t i = 0; i < grabber.picture->pixels.size(); ++i)
            grabber.picture->pixels[i] = uint8_t(i / 64);
        devices.grabber = &grabber;
    }
    // The message is read without waiting, so run_self_test must have sent it before it returns.
    // If none came, an empty DiagMsg is returned and the callers' size assertions stop the test
    // before they index into it.
    DiagMsg run() {
        auto [tx, rx] = make_channel<DiagMsg>();
        run_self_test(devices, tx);
        std::optional<DiagMsg> msg = rx.try_recv();
        EXPECT_TRUE(msg);
        EXPECT_FALSE(rx.try_recv()) << "one message per run";
        return msg ? std::move(*msg) : DiagMsg{};
    }
    // The encode line of a LosslessOnly stream of these pixels.
    static std::pair<size_t, std::string> encoded(const Bytes& rgb, uint32_t w, uint32_t h) {
        // The ratio is raw RGB bytes over stream bytes: the 16x16 pattern counts as 768 bytes, the
        // 64x32 screen as 6144, since alpha is dropped before encoding.
        const size_t n = encode_lossless(rgb, w, h)->data.size();
        return {n, strf("{:.1}", double(rgb.size()) / double(n))};
    }

    test::FakeScreenGrabber grabber;
    SelfTestDevices devices;
};

TEST_F(SelfTest, AGoodRunLogsEightLines) {
    const DiagMsg msg = run();
    const auto [pattern_len, pattern_ratio] = encoded(test_pattern_rgb(256), 16, 16);
    const auto [screen_len, screen_ratio] = encoded(*bgra_chunks_to_rgb(*grabber.picture), 64, 32);
    const std::vector<std::string> want_log = {
        "[1/3] 测试 GDI 全屏截图...",
        "  ✅ 截图成功: 64x32",
        "[2/3] 测试 QPX 编解码回环...",
        strf("  ✅ 编码成功: {}B (压缩比 {}x)", pattern_len, pattern_ratio),
        "  ✅ 解码成功: 16x16",
        "[3/3] 测试截图+编码管道...",
        "  ✅ 截图: 64x32",
        strf("  ✅ 截图编码: {}B (压缩比 {}x)", screen_len, screen_ratio),
    };
    EXPECT_EQ(msg.log, want_log);
    ASSERT_EQ(msg.results.size(), 3u);
    EXPECT_EQ(msg.results[0].name, "GDI 全屏截图");
    EXPECT_EQ(msg.results[0].detail, "成功: 64x32");
    EXPECT_EQ(msg.results[1].name, "QPX 编解码回环");
    EXPECT_EQ(msg.results[1].detail, strf("编码 {}B → 解码 16x16 通过", pattern_len));
    EXPECT_EQ(msg.results[2].name, "截图+编码管道");
    EXPECT_EQ(msg.results[2].detail, strf("截图 64x32 → 编码 {}B 通过", screen_len));
    for (const DiagResult& r : msg.results) EXPECT_TRUE(r.ok) << r.name;
    // One grab belongs to the first check and one to the third.
    EXPECT_EQ(grabber.grabs.load(), 2) << "the pipeline grabs afresh";
}

// A null grabber and a grabber with no picture must read the same to the user. The loopback needs
// no display and still passes, which gives seven lines: three headings, one failure for each grab
// check and two lines from the loopback.
TEST_F(SelfTest, WithoutADisplayBothGrabChecksFail) {
    for (bool no_grabber : {false, true}) {
        SCOPED_TRACE(no_grabber ? "no grabber" : "grabber without a display");
        grabber.picture.reset();
        devices.grabber = no_grabber ? nullptr : &grabber;
        const DiagMsg msg = run();
        ASSERT_EQ(msg.results.size(), 3u);
        EXPECT_FALSE(msg.results[0].ok);
        EXPECT_EQ(msg.results[0].detail, "失败: No screen");
        EXPECT_TRUE(msg.results[1].ok);
        EXPECT_FALSE(msg.results[2].ok);
        EXPECT_EQ(msg.results[2].detail, "截图失败: No screen");
        ASSERT_EQ(msg.log.size(), 7u);
        EXPECT_EQ(msg.log[1], "  ❌ 截图失败: No screen");
        EXPECT_EQ(msg.log[5], "[3/3] 测试截图+编码管道...");
        EXPECT_EQ(msg.log[6], "  ❌ 截图失败: No screen");
    }
}

TEST_F(SelfTest, TheLoopbackComparesEveryPixel) {
    const Bytes pattern = test_pattern_rgb(256);
    struct Case {
        const char* name;
        std::function<Result<DecodedImage>(ByteSpan)> decode;
        const char* detail;
        const char* last_line;
    } const cases[] = {
        {"decoder fails", [](ByteSpan) -> Result<DecodedImage> { return Error{"bad marker"}; },
         "解码失败: bad marker", "  ❌ 解码失败: bad marker"},
        {"another size",
         [&](ByteSpan) -> Result<DecodedImage> {
             // 32 x 8 is also 256 pixels and 768 bytes, so the bytes match the pattern exactly and
             // only a comparison of the dimensions can notice the difference.
             return DecodedImage{Bytes(pattern), 32, 8, method::RawZlib{}};
         },
         "解码结果与原图不一致: 尺寸 32x8, 应为 16x16", "  ❌ 解码结果与原图不一致: 尺寸 32x8, 应为 16x16"},
        {"one pixel off",
         [&](ByteSpan) -> Result<DecodedImage> {
             DecodedImage d{Bytes(pattern), 16, 16, method::RawZlib{}};
             // Pixel (5, 3) is number 3 * 16 + 5 = 53, with the colour (53, 106, 159). Its blue
             // byte is at 53 * 3 + 2 = 161, and flipping the lowest bit turns 159 into 158.
             d.pixels[(3 * 16 + 5) * 3 + 2] ^= 1;
             return d;
         },
         "解码结果与原图不一致: 像素 (5, 3) 为 (53, 106, 158), 应为 (53, 106, 159)",
         "  ❌ 解码结果与原图不一致: 像素 (5, 3) 为 (53, 106, 158), 应为 (53, 106, 159)"},
        {"too few bytes",
         [](ByteSpan) -> Result<DecodedImage> {
             // The dimensions are right but 16 * 16 * 3 = 768 bytes are due. The zeroed pixels
             // differ from the pattern too, yet the length is what must be reported, so it has to
             // be compared before the pixels.
             return DecodedImage{Bytes(700), 16, 16, method::RawZlib{}};
         },
         "解码结果与原图不一致: 数据 700 字节, 应为 768 字节",
         "  ❌ 解码结果与原图不一致: 数据 700 字节, 应为 768 字节"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices.decode = c.decode;
        const DiagMsg msg = run();
        ASSERT_EQ(msg.results.size(), 3u);
        EXPECT_FALSE(msg.results[1].ok);
        EXPECT_EQ(msg.results[1].detail, c.detail);
        EXPECT_TRUE(msg.results[0].ok);
        // The third check passes with each of these decoders, so its result doesn't depend on the
        // decoder.
        EXPECT_TRUE(msg.results[2].ok);
        const auto heading3 = std::find(msg.log.begin(), msg.log.end(), "[3/3] 测试截图+编码管道...");
        // Guards the step back to the line before the heading, which is the last one the loopback
        // logged.
        ASSERT_NE(heading3, msg.log.begin());
        EXPECT_EQ(*(heading3 - 1), c.last_line);
    }
}

// The grab still succeeds, so the log has three headings, two screenshot lines and two encode
// failures. The loopback stops at its encode failure and logs no decode line.
TEST_F(SelfTest, EncoderFailuresFailBothEncodingChecks) {
    devices.encode = [](ByteSpan, uint32_t, uint32_t) -> Result<EncodeResult> { return Error{"no coder"}; };
    const DiagMsg msg = run();
    ASSERT_EQ(msg.results.size(), 3u);
    EXPECT_EQ(msg.results[1].detail, "编码失败: no coder");
    EXPECT_EQ(msg.results[2].detail, "编码失败: no coder");
    EXPECT_EQ(msg.log[3], "  ❌ 编码失败: no coder");
    EXPECT_EQ(msg.log.back(), "  ❌ 截图编码失败: no coder");
    EXPECT_EQ(msg.log.size(), 7u);
}

// A check that throws fails alone; the run still reports every check in its one message.
TEST_F(SelfTest, ACheckThatThrowsStillReports) {
    // Both checks that grab hit the exception. Its text follows "出错", while an error that was
    // returned follows "失败".
    grabber.throw_text = "display went away";
    const DiagMsg msg = run();
    ASSERT_EQ(msg.results.size(), 3u);
    EXPECT_EQ(msg.results[0].detail, "出错: display went away");
    EXPECT_TRUE(msg.results[1].ok);
    EXPECT_EQ(msg.results[2].detail, "出错: display went away");
    EXPECT_EQ(msg.log[1], "  ❌ 出错: display went away");
}

// Values wrap at 256: pixel 100 starts at byte 300 and is (100, 200, 300 - 256 = 44), and the last
// blue byte is 765 mod 256 = 253.
TEST(TestPattern, IsIThenTwiceIThenThreeTimesI) {
    const Bytes p = test_pattern_rgb(256);
    ASSERT_EQ(p.size(), 768u);
    EXPECT_EQ(p[300], 100);
    EXPECT_EQ(p[301], 200);
    EXPECT_EQ(p[302], 44);
    EXPECT_EQ(p[765], 255);
    EXPECT_EQ(p[767], uint8_t(255 * 3));
}

}  // namespace
}  // namespace qpx::app

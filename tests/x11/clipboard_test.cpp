// The clipboard owner on a virtual X server, read back with xclip as another program would.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/bitmap_file.h"
#include "x11/x11_capture.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

using platform::ClipboardImage;

// A made-up stream: the clipboard carries it byte for byte, whatever it holds.
std::vector<uint8_t> fake_stream(size_t size, uint8_t seed) {
    std::vector<uint8_t> s(size);
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (uint8_t& b : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return s;
}

std::vector<uint8_t> xclip_read(const char* target) {
    const CommandResult r = run_command({"xclip", "-selection", "clipboard", "-t", target, "-o"});
    EXPECT_EQ(r.exit_code, 0) << target;
    return r.out;
}

// The BMP that xclip returns shows exactly the picture.
void expect_bmp_of(const std::vector<uint8_t>& bmp, const BgraBuffer& picture) {
    ASSERT_EQ(bmp.size(), 54 + picture.pixels.size());
    const auto u32 = [&](size_t at) {
        return uint32_t(bmp[at]) | uint32_t(bmp[at + 1]) << 8 | uint32_t(bmp[at + 2]) << 16 |
               uint32_t(bmp[at + 3]) << 24;
    };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(2), bmp.size());
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), picture.width);
    EXPECT_EQ(int32_t(u32(22)), -int32_t(picture.height));
    EXPECT_EQ(bmp[28], 32);
    EXPECT_TRUE(std::equal(picture.pixels.begin(), picture.pixels.end(), bmp.begin() + 54));
}

// A stand-in PNG maker: counts its calls and answers with the pixels it was given behind a mark, so
// a read shows what it was handed; it fails while `fail` is set.
struct FakePngMaker {
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};
    platform::PngMaker maker() {
        return [this](std::span<const uint8_t> bgrx, uint32_t w, uint32_t h) -> Result<std::vector<uint8_t>> {
            ++calls;
            if (fail) return Error{"PNG: no memory today"};
            std::vector<uint8_t> out = {'P', uint8_t(w), uint8_t(h)};
            out.insert(out.end(), bgrx.begin(), bgrx.end());
            return out;
        };
    }
    static std::vector<uint8_t> of(const BgraBuffer& picture) {
        std::vector<uint8_t> out = {'P', uint8_t(picture.width), uint8_t(picture.height)};
        out.insert(out.end(), picture.pixels.begin(), picture.pixels.end());
        return out;
    }
};

class Clipboard : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(display.connected()) << "needs an X display"; }
    TestDisplay display;
    FakePngMaker png, failing;  // outlive the clipboard, which keeps their makers
    std::unique_ptr<platform::Clipboard> clipboard = platform::make_x11_clipboard();
};

std::string targets_listed() {
    const std::vector<uint8_t> targets = xclip_read("TARGETS");
    return std::string(targets.begin(), targets.end());
}

TEST_F(Clipboard, XclipReadsTheStreamAndTheBitmap) {
    const BgraBuffer region = pattern_picture(30, 40, 100, 50);
    const std::vector<uint8_t> stream = fake_stream(1000, 1);
    ASSERT_TRUE(clipboard->offer({stream, region}));

    const std::vector<uint8_t> targets = xclip_read("TARGETS");
    const std::string listed(targets.begin(), targets.end());
    for (const char* t : {"TARGETS", "TIMESTAMP", "QPXImage", "image/bmp"}) {
        EXPECT_NE(listed.find(t), std::string::npos) << t << " in " << listed;
    }
    EXPECT_EQ(xclip_read("QPXImage"), stream);
    expect_bmp_of(xclip_read("image/bmp"), region);
    EXPECT_TRUE(run_command({"xclip", "-selection", "clipboard", "-t", "text/plain", "-o"}).out.empty());
    // Without a maker no PNG is offered.
    EXPECT_EQ(listed.find("image/png"), std::string::npos) << listed;
    EXPECT_NE(run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}).exit_code, 0);
}

// The PNG is made at the first request, from the bitmap's pixels, and kept for later ones. One that
// cannot be made refuses that request alone: the other targets keep serving, and a later request
// tries again.
TEST_F(Clipboard, ThePngIsMadeAtTheFirstRequestAndKept) {
    const BgraBuffer region = pattern_picture(7, 3, 60, 40);
    const std::vector<uint8_t> stream = fake_stream(900, 10);
    ASSERT_TRUE(clipboard->offer({stream, region, png.maker()}));
    const std::string listed = targets_listed();
    for (const char* t : {"TARGETS", "TIMESTAMP", "QPXImage", "image/png", "image/bmp"}) {
        EXPECT_NE(listed.find(t), std::string::npos) << t << " in " << listed;
    }
    EXPECT_EQ(png.calls.load(), 0) << "made before anyone asked";
    EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(region));
    EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(region));
    EXPECT_EQ(png.calls.load(), 1);

    const BgraBuffer second = pattern_picture(0, 0, 30, 20);
    failing.fail = true;
    ASSERT_TRUE(clipboard->offer({stream, second, failing.maker()}));
    const CommandResult refused = run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(xclip_read("QPXImage"), stream);
    expect_bmp_of(xclip_read("image/bmp"), second);
    EXPECT_NE(targets_listed().find("image/png"), std::string::npos);
    failing.fail = false;
    EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(second));
    EXPECT_EQ(failing.calls.load(), 2);
}

// A full 4K region: every target exceeds the server's request limit and goes out in chunks.
TEST_F(Clipboard, Full4KRegionInChunks) {
    const BgraBuffer region = pattern_picture(0, 0, 3840, 2160);
    const std::vector<uint8_t> stream = fake_stream(20u << 20, 2);
    ASSERT_TRUE(clipboard->offer({stream, region, png.maker()}));
    EXPECT_TRUE(xclip_read("QPXImage") == stream);
    expect_bmp_of(xclip_read("image/bmp"), region);
    EXPECT_TRUE(xclip_read("image/png") == FakePngMaker::of(region));
}

TEST_F(Clipboard, ContentChangesOnlyWhenTheNewDataIsReady) {
    const std::vector<uint8_t> first = fake_stream(300, 3);
    ASSERT_TRUE(clipboard->offer({first, pattern_picture(0, 0, 4, 4)}));

    BgraBuffer broken = pattern_picture(0, 0, 4, 4);
    broken.pixels.resize(10);
    const Status refused = clipboard->offer({fake_stream(300, 4), broken});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "图像数据与尺寸不一致");
    EXPECT_EQ(clipboard->offer({{}, pattern_picture(0, 0, 4, 4)}).error(), "剪贴板数据为空");
    EXPECT_EQ(xclip_read("QPXImage"), first);

    const std::vector<uint8_t> second = fake_stream(5000, 5);
    ASSERT_TRUE(clipboard->offer({second, pattern_picture(9, 9, 3, 2)}));
    EXPECT_EQ(xclip_read("QPXImage"), second);
    expect_bmp_of(xclip_read("image/bmp"), pattern_picture(9, 9, 3, 2));
}

// The thread that offered (the capture worker) ends; the owner keeps answering.
TEST_F(Clipboard, KeepsServingAfterTheOfferingThreadEnded) {
    const std::vector<uint8_t> stream = fake_stream(777, 6);
    Status offered = Error{"not run"};
    std::thread worker([&] { offered = clipboard->offer({stream, pattern_picture(5, 5, 20, 10)}); });
    worker.join();
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_EQ(xclip_read("QPXImage"), stream);
    EXPECT_EQ(xclip_read("QPXImage"), stream);  // and again: nothing is used up
}

TEST(ClipboardErrors, NoDisplay) {
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty());
    const std::string gone = server.name();
    server.kill_now();
    const Status s =
        platform::make_x11_clipboard(gone)->offer({fake_stream(10, 7), pattern_picture(0, 0, 2, 2)});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "无法连接显示服务器");
}

// The server goes away under a running owner: later offers fail with a reason, and the owner shuts
// down without hanging or ending the process.
TEST(ClipboardErrors, ServerGoneUnderTheOwner) {
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty());
    auto clipboard = platform::make_x11_clipboard(server.name());
    ASSERT_TRUE(clipboard->offer({fake_stream(10, 8), pattern_picture(0, 0, 2, 2)}));
    server.kill_now();
    const Status s = clipboard->offer({fake_stream(10, 9), pattern_picture(0, 0, 2, 2)});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error() == "与显示服务器的连接已断开" || s.error() == "无法连接显示服务器") << s.error();
    clipboard.reset();
}

}  // namespace
}  // namespace qpx::test

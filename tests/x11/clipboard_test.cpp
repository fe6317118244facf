// The clipboard owner on a virtual X server, read back with xclip as another program would.
#include <gtest/gtest.h>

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

class Clipboard : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(display.connected()) << "needs an X display"; }
    TestDisplay display;
    std::unique_ptr<platform::Clipboard> clipboard = platform::make_x11_clipboard();
};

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
}

// A full 4K region: both targets exceed the server's request limit and go out in chunks.
TEST_F(Clipboard, Full4KRegionInChunks) {
    const BgraBuffer region = pattern_picture(0, 0, 3840, 2160);
    const std::vector<uint8_t> stream = fake_stream(20u << 20, 2);
    ASSERT_TRUE(clipboard->offer({stream, region}));
    EXPECT_TRUE(xclip_read("QPXImage") == stream);
    expect_bmp_of(xclip_read("image/bmp"), region);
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

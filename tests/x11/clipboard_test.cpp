// The clipboard owner on a virtual X server, read back with xclip as another program would.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <thread>

#include "app/latch.h"
#include "image_files/image_decoders.h"
#include "image_files/png_writer.h"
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

// A PNG that decodes to exactly the picture, opaque.
void expect_png_of(const std::vector<uint8_t>& png, const BgraBuffer& picture) {
    Result<app::Picture> decoded = app::decode_picture(png);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->width, picture.width);
    ASSERT_EQ(decoded->height, picture.height);
    ASSERT_EQ(decoded->channels, 3);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        rgb.insert(rgb.end(), {picture.pixels[i + 2], picture.pixels[i + 1], picture.pixels[i]});
    }
    EXPECT_TRUE(decoded->samples == rgb);
}

// A stand-in PNG maker: counts its calls and answers with the pixels it was given behind a mark, so
// a read shows what it was handed; it fails while `fail` is set.
struct FakePngMaker {
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};
    platform::PngMaker maker() {
        return [this](std::span<const uint8_t> bgrx, uint32_t w, uint32_t h,
                      const StopTest&) -> Result<std::vector<uint8_t>> {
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

// The real PNG maker held at a latch before it starts: the PNG is being made for as long as the test
// wants. It keeps the stop test it was given, so the test can see that the clipboard wants it stopped.
struct HeldPngMaker {
    test::Latch latch;
    std::atomic<int> stopped{0};  // makers that ended by their stop test
    std::mutex mutex;
    StopTest stop;
    platform::PngMaker maker() {
        return [this](std::span<const uint8_t> bgrx, uint32_t w, uint32_t h,
                      const StopTest& stop_test) -> Result<std::vector<uint8_t>> {
            {
                std::lock_guard lock(mutex);
                stop = stop_test;
            }
            latch.hold();
            Result<std::vector<uint8_t>> png = app::encode_screen_png(bgrx, w, h, stop_test);
            if (!png && png.stopped()) ++stopped;
            return png;
        };
    }
    // Whether the clipboard has asked the held maker to stop.
    bool asked_to_stop() {
        std::lock_guard lock(mutex);
        return stop && stop();
    }
};

// A paste that does not wait for its answer: the request has reached the server when the constructor
// returns, and the answer is read later, as a program that keeps running while it waits would.
class PendingPaste {
public:
    PendingPaste(Display* d, const char* target) : d_(d) {
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        property_ = XInternAtom(d, "QPX_TEST_PASTE", platform::kXFalse);
        XConvertSelection(d, XInternAtom(d, "CLIPBOARD", platform::kXFalse),
                          XInternAtom(d, target, platform::kXFalse), property_, window_, CurrentTime);
        XSync(d, platform::kXFalse);
    }
    ~PendingPaste() {
        XDestroyWindow(d_, window_);
        XSync(d_, platform::kXFalse);
    }
    PendingPaste(const PendingPaste&) = delete;
    PendingPaste& operator=(const PendingPaste&) = delete;

    // Waits for the answer: the data (one piece, no incremental transfer), or nothing when refused.
    std::optional<std::vector<uint8_t>> answer() {
        XEvent e;
        EXPECT_TRUE(wait_until([&] { return XCheckTypedWindowEvent(d_, window_, SelectionNotify, &e); }))
            << "no answer";
        if (e.type != SelectionNotify || e.xselection.property == platform::kXNone) return std::nullopt;
        Atom type = platform::kXNone;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d_, window_, property_, 0, LONG_MAX / 4, platform::kXTrue, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        std::vector<uint8_t> bytes(data, data + (format == 8 ? count : 0));
        EXPECT_NE(type, XInternAtom(d_, "INCR", platform::kXFalse)) << "the test's data fits one piece";
        if (data) XFree(data);
        return bytes;
    }

private:
    Display* d_;
    Window window_ = 0;
    Atom property_ = 0;
};

class Clipboard : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.connected()) << "needs an X display";
        ASSERT_TRUE(requestor.connected());
    }
    // A held maker is let go before the clipboard ends, even when a test failed halfway.
    void TearDown() override { held.latch.open(); }
    TestDisplay display, requestor;
    FakePngMaker png, failing;  // outlive the clipboard, which keeps their makers
    HeldPngMaker held;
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

// The PNG is started when the region is offered, from the bitmap's pixels, and kept for every request.
// One that cannot be made refuses the requests for it alone: the other targets keep serving, and a
// later request tries again.
TEST_F(Clipboard, ThePngIsMadeWhenOfferedAndKept) {
    const BgraBuffer region = pattern_picture(7, 3, 60, 40);
    const std::vector<uint8_t> stream = fake_stream(900, 10);
    ASSERT_TRUE(clipboard->offer({stream, region, png.maker()}));
    EXPECT_TRUE(wait_until([&] { return png.calls.load() == 1; })) << "not started before anyone asked";
    const std::string listed = targets_listed();
    for (const char* t : {"TARGETS", "TIMESTAMP", "QPXImage", "image/png", "image/bmp"}) {
        EXPECT_NE(listed.find(t), std::string::npos) << t << " in " << listed;
    }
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
}

// While the PNG is being made every other target is answered; the request for it waits, and is
// answered with it once it is made.
TEST_F(Clipboard, ThePngRequestWaitsWhileTheOthersAreAnswered) {
    const BgraBuffer region = pattern_picture(3, 4, 61, 37);
    const std::vector<uint8_t> stream = fake_stream(800, 11);
    ASSERT_TRUE(clipboard->offer({stream, region, held.maker()}));
    held.latch.wait_arrival();
    PendingPaste paste(requestor.display(), "image/png");
    EXPECT_NE(targets_listed().find("image/png"), std::string::npos);
    EXPECT_EQ(xclip_read("QPXImage"), stream);
    expect_bmp_of(xclip_read("image/bmp"), region);

    held.latch.open();
    const std::optional<std::vector<uint8_t>> png = paste.answer();
    ASSERT_TRUE(png) << "refused";
    expect_png_of(*png, region);
    EXPECT_EQ(xclip_read("image/png"), *png);
    EXPECT_EQ(held.latch.arrivals(), 1);
}

// A new copy while the PNG of the previous one is being made takes the clipboard at once: the old PNG
// is stopped and the requests that waited for it are refused; the new region's PNG is served.
TEST_F(Clipboard, ANewCopyStopsTheUnfinishedPng) {
    ASSERT_TRUE(clipboard->offer({fake_stream(500, 12), pattern_picture(0, 0, 40, 30), held.maker()}));
    held.latch.wait_arrival();
    PendingPaste paste(requestor.display(), "image/png");
    (void)targets_listed();  // answered after the paste's request, which now waits

    const BgraBuffer second = pattern_picture(9, 2, 20, 10);
    const std::vector<uint8_t> stream = fake_stream(600, 13);
    ASSERT_TRUE(clipboard->offer({stream, second, png.maker()}));  // the first maker is still held
    EXPECT_FALSE(paste.answer()) << "the earlier region's paste was answered";
    EXPECT_TRUE(held.asked_to_stop());
    EXPECT_EQ(xclip_read("QPXImage"), stream);
    EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(second));

    held.latch.open();
    EXPECT_TRUE(wait_until([&] { return held.stopped.load() == 1; }));
    EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(second));
}

// The PNG given up while it is being made, by stop_png() or by the clipboard's end: the maker is asked
// to stop while it is still held, the waiting paste is refused, and the rest of the content stays.
TEST_F(Clipboard, AGivenUpPngIsStoppedAndItsPastesRefused) {
    const struct {
        const char* name;
        bool quit;
    } cases[] = {{"stop_png", false}, {"the clipboard's end", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPngMaker maker;  // outlives the clipboard, which keeps its maker
        std::unique_ptr<platform::Clipboard> board = platform::make_x11_clipboard();
        struct LetGo {
            test::Latch& latch;
            ~LetGo() { latch.open(); }  // before the clipboard ends, even when the case failed halfway
        } let_go{maker.latch};
        const std::vector<uint8_t> stream = fake_stream(700, 14);
        ASSERT_TRUE(board->offer({stream, pattern_picture(5, 6, 50, 20), maker.maker()}));
        maker.latch.wait_arrival();
        PendingPaste paste(requestor.display(), "image/png");
        (void)targets_listed();  // the paste's request now waits

        // The clipboard's end joins the maker's thread, so it runs beside the test.
        std::thread give_up([&] {
            if (c.quit) {
                board.reset();
            } else {
                board->stop_png();
            }
        });
        EXPECT_TRUE(wait_until([&] { return maker.asked_to_stop(); }));
        EXPECT_FALSE(paste.answer()) << "answered";
        maker.latch.open();
        give_up.join();
        EXPECT_TRUE(wait_until([&] { return maker.stopped.load() == 1; }));
        if (!c.quit) {
            EXPECT_EQ(targets_listed().find("image/png"), std::string::npos);
            EXPECT_EQ(xclip_read("QPXImage"), stream);
        }
    }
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

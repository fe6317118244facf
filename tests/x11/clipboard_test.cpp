// The clipboard owner on a virtual X server, read back with xclip as another program would: what is
// served at once, what waits for its maker, and what is given up.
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

// A stream maker that hands over `stream` whatever pixels it is given.
platform::FormatMaker gives(std::vector<uint8_t> stream) {
    return [stream = std::move(stream)](std::span<const uint8_t>, uint32_t, uint32_t,
                                        const StopTest&) -> Result<std::vector<uint8_t>> { return stream; };
}

// A stand-in PNG maker: counts its calls and answers with the pixels it was given behind a mark, so
// a read shows what it was handed; it fails while `fail` is set.
struct FakePngMaker {
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};
    platform::FormatMaker maker() {
        return [this](std::span<const uint8_t> bgrx, uint32_t w, uint32_t h,
                      const StopTest&) -> Result<std::vector<uint8_t>> {
            ++calls;
            if (fail) return Error{"PNG: no memory today"};
            return marked(bgrx, w, h);
        };
    }
    static std::vector<uint8_t> of(const BgraBuffer& picture) {
        return marked(picture.pixels, picture.width, picture.height);
    }
    static std::vector<uint8_t> marked(std::span<const uint8_t> pixels, uint32_t w, uint32_t h) {
        std::vector<uint8_t> out(3 + pixels.size());
        out[0] = 'P';
        out[1] = uint8_t(w);
        out[2] = uint8_t(h);
        std::copy(pixels.begin(), pixels.end(), out.begin() + 3);
        return out;
    }
};

// A maker held at a latch before it starts: the format is being made for as long as the test wants.
// Once let go it runs `then`: by default the real PNG maker, which ends at its next row when asked to
// stop. It keeps the stop test it was given, so the test can see that the clipboard wants it stopped.
struct HeldMaker {
    test::Latch latch;
    std::atomic<int> stopped{0};  // makers that ended by their stop test
    std::atomic<int> ended{0};
    std::mutex mutex;
    StopTest stop;
    platform::FormatMaker then = [](std::span<const uint8_t> bgrx, uint32_t w, uint32_t h,
                                    const StopTest& stop_test) {
        return app::encode_screen_png(bgrx, w, h, stop_test);
    };
    platform::FormatMaker maker() {
        return [this](std::span<const uint8_t> bgrx, uint32_t w, uint32_t h,
                      const StopTest& stop_test) -> Result<std::vector<uint8_t>> {
            {
                std::lock_guard lock(mutex);
                stop = stop_test;
            }
            latch.hold();
            Result<std::vector<uint8_t>> made = then(bgrx, w, h, stop_test);
            if (!made && made.stopped()) ++stopped;
            ++ended;
            return made;
        };
    }
    // Opens the latch and waits until every maker that arrived has returned: the maker may then go.
    void let_go() {
        latch.open();
        EXPECT_TRUE(wait_until([&] { return ended.load() == latch.arrivals(); }));
    }
    // Whether the clipboard has asked the held maker to stop.
    bool asked_to_stop() {
        std::lock_guard lock(mutex);
        return stop && stop();
    }
};

// As a stream's encode: it cannot be stopped halfway, and says it was stopped only once it has ended.
platform::FormatMaker encode_giving(std::vector<uint8_t> stream) {
    return [stream = std::move(stream)](std::span<const uint8_t>, uint32_t, uint32_t,
                                        const StopTest& stop) -> Result<std::vector<uint8_t>> {
        if (stop()) return stopped_error();
        return stream;
    };
}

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
    // The held makers are let go, and every maker has ended before they go, even when a test failed
    // halfway.
    void TearDown() override {
        held.let_go();
        held_stream.let_go();
        EXPECT_TRUE(wait_until([&] { return !clipboard->making(); }));
    }
    TestDisplay display, requestor;
    FakePngMaker png, failing;   // outlive the clipboard, which keeps their makers
    HeldMaker held, held_stream;  // a PNG and a stream
    std::unique_ptr<platform::Clipboard> clipboard = platform::make_x11_clipboard();
};

std::string targets_listed() {
    const std::vector<uint8_t> targets = xclip_read("TARGETS");
    return std::string(targets.begin(), targets.end());
}

TEST_F(Clipboard, XclipReadsTheStreamAndTheBitmap) {
    const BgraBuffer region = pattern_picture(30, 40, 100, 50);
    const std::vector<uint8_t> stream = fake_stream(1000, 1);
    ASSERT_TRUE(clipboard->offer({region, gives(stream)}));

    const std::string listed = targets_listed();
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

// The Copy takes the clipboard before its stream and PNG are made: another program sees the new
// content's targets and bitmap at once, while a request for a format still being made waits and is
// answered with it once it is made.
TEST_F(Clipboard, TheCopyTakesTheClipboardBeforeItsFormatsAreMade) {
    ASSERT_TRUE(clipboard->offer({pattern_picture(0, 0, 8, 8), gives(fake_stream(100, 20))}));  // earlier
    const BgraBuffer region = pattern_picture(3, 4, 61, 37);
    const std::vector<uint8_t> stream = fake_stream(800, 11);
    held_stream.then = encode_giving(stream);
    ASSERT_TRUE(clipboard->offer({region, held_stream.maker(), held.maker()}));
    held_stream.latch.wait_arrival();
    held.latch.wait_arrival();
    PendingPaste stream_paste(requestor.display(), "QPXImage");
    PendingPaste png_paste(requestor.display(), "image/png");
    const std::string listed = targets_listed();
    for (const char* t : {"QPXImage", "image/png", "image/bmp"}) {
        EXPECT_NE(listed.find(t), std::string::npos) << t << " in " << listed;
    }
    expect_bmp_of(xclip_read("image/bmp"), region);

    held_stream.latch.open();
    const std::optional<std::vector<uint8_t>> pasted = stream_paste.answer();
    ASSERT_TRUE(pasted) << "refused";
    EXPECT_EQ(*pasted, stream);
    EXPECT_EQ(xclip_read("QPXImage"), stream);
    held.latch.open();
    const std::optional<std::vector<uint8_t>> png_pasted = png_paste.answer();
    ASSERT_TRUE(png_pasted) << "refused";
    expect_png_of(*png_pasted, region);
    EXPECT_EQ(xclip_read("image/png"), *png_pasted);
    EXPECT_EQ(held_stream.latch.arrivals(), 1);  // each made once, and kept
    EXPECT_EQ(held.latch.arrivals(), 1);
    EXPECT_FALSE(clipboard->take_failure());
}

// A stream that cannot be made refuses the requests that waited for it and is offered no more; the
// clipboard says why, once. The bitmap and the PNG stay.
TEST_F(Clipboard, AStreamThatCannotBeMadeIsDropped) {
    const BgraBuffer region = pattern_picture(5, 5, 40, 20);
    held_stream.then = [](std::span<const uint8_t>, uint32_t, uint32_t,
                          const StopTest&) -> Result<std::vector<uint8_t>> { return Error{"内存分配失败"}; };
    ASSERT_TRUE(clipboard->offer({region, held_stream.maker(), png.maker()}));
    held_stream.latch.wait_arrival();
    PendingPaste paste(requestor.display(), "QPXImage");
    (void)targets_listed();  // answered after the paste's request, which now waits
    EXPECT_FALSE(clipboard->take_failure());

    held_stream.latch.open();
    EXPECT_FALSE(paste.answer()) << "answered";
    EXPECT_EQ(clipboard->take_failure(), std::optional<std::string>("内存分配失败"));
    EXPECT_FALSE(clipboard->take_failure());
    const std::string listed = targets_listed();
    EXPECT_EQ(listed.find("QPXImage"), std::string::npos) << listed;
    EXPECT_NE(listed.find("image/png"), std::string::npos) << listed;
    EXPECT_NE(run_command({"xclip", "-selection", "clipboard", "-t", "QPXImage", "-o"}).exit_code, 0);
    expect_bmp_of(xclip_read("image/bmp"), region);
    EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(region));
    EXPECT_EQ(held_stream.latch.arrivals(), 1);  // not tried again
}

// The PNG is started when the region is offered, from the bitmap's pixels, and kept for every request.
// One that cannot be made refuses the requests for it alone: the other targets keep serving, and a
// later request tries again.
TEST_F(Clipboard, ThePngIsMadeWhenOfferedAndKept) {
    const BgraBuffer region = pattern_picture(7, 3, 60, 40);
    const std::vector<uint8_t> stream = fake_stream(900, 10);
    ASSERT_TRUE(clipboard->offer({region, gives(stream), png.maker()}));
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
    ASSERT_TRUE(clipboard->offer({second, gives(stream), failing.maker()}));
    const CommandResult refused = run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(xclip_read("QPXImage"), stream);
    expect_bmp_of(xclip_read("image/bmp"), second);
    EXPECT_NE(targets_listed().find("image/png"), std::string::npos);
    failing.fail = false;
    EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(second));
    EXPECT_FALSE(clipboard->take_failure());  // a PNG's failure is not the copy's
}

// A new copy while the previous one's stream or PNG is being made takes the clipboard at once: the
// unfinished format is stopped, the requests that waited for it are refused (a stop is no failure),
// and the new region's formats are served.
TEST_F(Clipboard, ANewCopyStopsWhatIsUnfinished) {
    for (const bool stream : {true, false}) {
        const char* target = stream ? "QPXImage" : "image/png";
        SCOPED_TRACE(target);
        HeldMaker maker;  // outlives the clipboard, which keeps its maker
        std::unique_ptr<platform::Clipboard> board = platform::make_x11_clipboard();
        struct LetGo {
            HeldMaker& maker;
            ~LetGo() { maker.let_go(); }  // even when the case failed halfway
        } let_go{maker};
        const BgraBuffer first = pattern_picture(0, 0, 40, 30);
        const std::vector<uint8_t> first_stream = fake_stream(500, 12);
        if (stream) maker.then = encode_giving(first_stream);
        ASSERT_TRUE(stream ? board->offer({first, maker.maker(), png.maker()})
                           : board->offer({first, gives(first_stream), maker.maker()}));
        maker.latch.wait_arrival();
        PendingPaste paste(requestor.display(), target);
        (void)targets_listed();  // the paste's request now waits

        const BgraBuffer second = pattern_picture(9, 2, 20, 10);
        const std::vector<uint8_t> second_stream = fake_stream(600, 13);
        ASSERT_TRUE(board->offer({second, gives(second_stream), png.maker()}));  // the first maker is held
        EXPECT_FALSE(paste.answer()) << "the earlier region's paste was answered";
        EXPECT_TRUE(maker.asked_to_stop());
        EXPECT_EQ(xclip_read("QPXImage"), second_stream);
        EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(second));

        maker.latch.open();
        EXPECT_TRUE(wait_until([&] { return maker.stopped.load() == 1; }));
        EXPECT_TRUE(wait_until([&] { return !board->making(); }));
        EXPECT_FALSE(board->take_failure());
        EXPECT_EQ(xclip_read("QPXImage"), second_stream);
    }
}

// What is still being made, given up by stop_making() (the close of the window) or by the clipboard's
// end: the maker is asked to stop, the waiting paste is refused, and neither waits for the maker,
// which is still held (a stream's encode cannot be stopped halfway). After stop_making() the rest of
// the content stays.
TEST_F(Clipboard, WhatIsGivenUpIsStoppedAndNotWaitedFor) {
    const struct {
        const char* name;
        bool quit;
        bool stream;
    } cases[] = {{"stop_making, stream", false, true},
                 {"stop_making, PNG", false, false},
                 {"the clipboard's end, stream", true, true},
                 {"the clipboard's end, PNG", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* target = c.stream ? "QPXImage" : "image/png";
        HeldMaker maker;  // outlives the clipboard, which keeps its maker
        std::unique_ptr<platform::Clipboard> board = platform::make_x11_clipboard();
        struct LetGo {
            HeldMaker& maker;
            ~LetGo() { maker.let_go(); }  // even when the case failed halfway
        } let_go{maker};
        const BgraBuffer region = pattern_picture(5, 6, 50, 20);
        const std::vector<uint8_t> stream = fake_stream(700, 14);
        if (c.stream) maker.then = encode_giving(stream);
        ASSERT_TRUE(c.stream ? board->offer({region, maker.maker(), png.maker()})
                             : board->offer({region, gives(stream), maker.maker()}));
        maker.latch.wait_arrival();
        PendingPaste paste(requestor.display(), target);
        (void)targets_listed();  // the paste's request now waits

        std::atomic<bool> returned{false};
        std::thread give_up([&] {
            if (c.quit) {
                board.reset();
            } else {
                board->stop_making();
            }
            returned = true;
        });
        EXPECT_TRUE(wait_until([&] { return returned.load(); })) << "waited for the maker";
        EXPECT_TRUE(wait_until([&] { return maker.asked_to_stop(); }));
        EXPECT_FALSE(paste.answer()) << "answered";
        EXPECT_EQ(maker.ended.load(), 0);
        if (!c.quit) {
            EXPECT_TRUE(board->making());
            const std::string listed = targets_listed();
            EXPECT_EQ(listed.find(target), std::string::npos) << listed;
            expect_bmp_of(xclip_read("image/bmp"), region);
            if (c.stream) {
                EXPECT_EQ(xclip_read("image/png"), FakePngMaker::of(region));
            } else {
                EXPECT_EQ(xclip_read("QPXImage"), stream);
            }
        }
        maker.latch.open();
        give_up.join();
        EXPECT_TRUE(wait_until([&] { return maker.stopped.load() == 1; }));
        if (!c.quit) {
            EXPECT_TRUE(wait_until([&] { return !board->making(); }));
            EXPECT_FALSE(board->take_failure());
        }
    }
}

// A full 4K region: every target exceeds the server's request limit and goes out in chunks.
TEST_F(Clipboard, Full4KRegionInChunks) {
    const BgraBuffer region = pattern_picture(0, 0, 3840, 2160);
    const std::vector<uint8_t> stream = fake_stream(20u << 20, 2);
    ASSERT_TRUE(clipboard->offer({region, gives(stream), png.maker()}));
    EXPECT_TRUE(xclip_read("QPXImage") == stream);
    expect_bmp_of(xclip_read("image/bmp"), region);
    EXPECT_TRUE(xclip_read("image/png") == FakePngMaker::of(region));
}

TEST_F(Clipboard, ContentChangesOnlyWhenTheNewDataIsReady) {
    const std::vector<uint8_t> first = fake_stream(300, 3);
    ASSERT_TRUE(clipboard->offer({pattern_picture(0, 0, 4, 4), gives(first)}));

    BgraBuffer broken = pattern_picture(0, 0, 4, 4);
    broken.pixels.resize(10);
    const Status refused = clipboard->offer({broken, gives(fake_stream(300, 4))});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "图像数据与尺寸不一致");
    EXPECT_EQ(clipboard->offer({pattern_picture(0, 0, 4, 4), {}}).error(), "剪贴板数据为空");
    EXPECT_EQ(xclip_read("QPXImage"), first);

    const std::vector<uint8_t> second = fake_stream(5000, 5);
    ASSERT_TRUE(clipboard->offer({pattern_picture(9, 9, 3, 2), gives(second)}));
    EXPECT_EQ(xclip_read("QPXImage"), second);
    expect_bmp_of(xclip_read("image/bmp"), pattern_picture(9, 9, 3, 2));
}

// The thread that offered (the capture worker) ends; the owner keeps answering.
TEST_F(Clipboard, KeepsServingAfterTheOfferingThreadEnded) {
    const std::vector<uint8_t> stream = fake_stream(777, 6);
    Status offered = Error{"not run"};
    std::thread worker([&] { offered = clipboard->offer({pattern_picture(5, 5, 20, 10), gives(stream)}); });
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
        platform::make_x11_clipboard(gone)->offer({pattern_picture(0, 0, 2, 2), gives(fake_stream(10, 7))});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "无法连接显示服务器");
}

// The server goes away under a running owner: later offers fail with a reason, and the owner shuts
// down without hanging or ending the process.
TEST(ClipboardErrors, ServerGoneUnderTheOwner) {
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty());
    auto clipboard = platform::make_x11_clipboard(server.name());
    ASSERT_TRUE(clipboard->offer({pattern_picture(0, 0, 2, 2), gives(fake_stream(10, 8))}));
    server.kill_now();
    const Status s = clipboard->offer({pattern_picture(0, 0, 2, 2), gives(fake_stream(10, 9))});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error() == "与显示服务器的连接已断开" || s.error() == "无法连接显示服务器") << s.error();
    clipboard.reset();
}

}  // namespace
}  // namespace qpx::test

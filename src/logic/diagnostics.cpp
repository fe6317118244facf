// The self-test's three checks.
#include "logic/diagnostics.h"

#include <optional>

#include "logic/worker.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Each check builds a CheckRun over the one shared DiagMsg, so log lines and results land in the
// order the checks run, and does its work inside guarded(), where a step that returns an error
// reports it and leaves the body early. Nothing but that message passes from one check to the
// next; the third grabs its own picture. run_self_test then moves the message into the channel,
// with a crash message in its place if something escaped the checks.
constexpr size_t kCheckCount = 3;
// A side of 16 gives 256 pixels, so the pattern's first byte takes each value 0 to 255 once: no
// two pixels are equal, and a misplaced pixel shows up as a mismatch. On a larger side the pattern
// would repeat, pixel 256 being equal to pixel 0.
constexpr uint32_t kPatternSide = 16;

// A check's log lines and its one result.
class CheckRun {
public:
    // The heading is logged before any step runs, so a body that fails at once still leaves its
    // title above the error.
    CheckRun(DiagMsg& msg, size_t number, const char* title, const char* name) : msg_(msg), name_(name) {
        msg_.log.push_back(strf("[{}/{}] {}", number, kCheckCount, title));
    }
    void log(std::string line) { msg_.log.push_back(std::move(line)); }
    void pass(std::string detail) { msg_.results.push_back({name_, std::move(detail), true}); }
    void fail(std::string line, std::string detail) {
        log(std::move(line));
        msg_.results.push_back({name_, std::move(detail), false});
    }
    // Runs body; an exception fails the check with its text.
    void guarded(const std::function<void()>& body) {
        const size_t results_before = msg_.results.size();
        try {
            body();
        } catch (...) {
            const std::string what = current_exception_text();
            // Drops a result the body added before it threw, so the check still ends with exactly
            // one. Its log lines stay and show how far it got.
            msg_.results.resize(results_before);
            fail(strf("  ❌ 出错: {}", what), strf("出错: {}", what));
        }
    }

private:
    DiagMsg& msg_;
    const char* name_;
};

Result<qpx::BgraBuffer> grab(const SelfTestDevices& devices) {
    if (!devices.grabber) return Error{kNoScreenText};
    return devices.grabber->grab_primary();
}

double ratio(uint64_t original, uint64_t compressed) {
    // 768 bytes encoded to 256 give 3.0; an empty stream gives 0.0 instead of dividing by zero.
    return compressed == 0 ? 0.0 : static_cast<double>(original) / static_cast<double>(compressed);
}

// Why a decoded picture is not the pattern, or nothing when it is.
std::optional<std::string> pattern_mismatch(const DecodedImage& decoded, const Bytes& pattern) {
    if (decoded.width != kPatternSide || decoded.height != kPatternSide) {
        return strf("尺寸 {}x{}, 应为 {}x{}", decoded.width, decoded.height, kPatternSide, kPatternSide);
    }
    // The loop below indexes both buffers up to the pattern's length, so equal lengths must hold
    // first. Matching dimensions do not prove it: 16 x 16 at four bytes a pixel would be 1024
    // bytes, not 768.
    if (decoded.pixels.size() != pattern.size()) {
        return strf("数据 {} 字节, 应为 {} 字节", decoded.pixels.size(), pattern.size());
    }
    for (size_t i = 0; i < pattern.size(); i += 3) {
        const uint8_t* got = &decoded.pixels[i];
        const uint8_t* want = &pattern[i];
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
            // Byte offset to pixel position: i = 51 is pixel 17, reported as (1, 1).
            const size_t p = i / 3;
            return strf("像素 ({}, {}) 为 ({}, {}, {}), 应为 ({}, {}, {})", p % kPatternSide,
                        p / kPatternSide, got[0], got[1], got[2], want[0], want[1], want[2]);
        }
    }
    return std::nullopt;
}

void check_grab(const SelfTestDevices& devices, DiagMsg& msg) {
    CheckRun check(msg, 1, "测试 GDI 全屏截图...", "GDI 全屏截图");
    check.guarded([&] {
        Result<qpx::BgraBuffer> picture = grab(devices);
        if (!picture)
            return check.fail(strf("  ❌ 截图失败: {}", picture.error()), strf("失败: {}", picture.error()));
        check.log(strf("  ✅ 截图成功: {}x{}", picture->width, picture->height));
        check.pass(strf("成功: {}x{}", picture->width, picture->height));
    });
}

void check_codec_loopback(const SelfTestDevices& devices, DiagMsg& msg) {
    CheckRun check(msg, 2, "测试 QPX 编解码回环...", "QPX 编解码回环");
    check.guarded([&] {
        const Bytes pattern = test_pattern_rgb(size_t{kPatternSide} * kPatternSide);
        Result<EncodeResult> encoded = devices.encode(pattern, kPatternSide, kPatternSide);
        if (!encoded) {
            return check.fail(strf("  ❌ 编码失败: {}", encoded.error()),
                              strf("编码失败: {}", encoded.error()));
        }
        const size_t length = encoded->data.size();
        check.log(strf("  ✅ 编码成功: {}B (压缩比 {:.1}x)", length, ratio(pattern.size(), length)));
        Result<DecodedImage> decoded = devices.decode(encoded->data);
        if (!decoded) {
            return check.fail(strf("  ❌ 解码失败: {}", decoded.error()),
                              strf("解码失败: {}", decoded.error()));
        }
        check.log(strf("  ✅ 解码成功: {}x{}", decoded->width, decoded->height));
        if (std::optional<std::string> why = pattern_mismatch(*decoded, pattern)) {
            return check.fail(strf("  ❌ 解码结果与原图不一致: {}", *why),
                              strf("解码结果与原图不一致: {}", *why));
        }
        check.pass(strf("编码 {}B → 解码 {}x{} 通过", length, decoded->width, decoded->height));
    });
}

void check_capture_pipeline(const SelfTestDevices& devices, DiagMsg& msg) {
    CheckRun check(msg, 3, "测试截图+编码管道...", "截图+编码管道");
    check.guarded([&] {
        Result<qpx::BgraBuffer> picture = grab(devices);
        if (!picture) {
            return check.fail(strf("  ❌ 截图失败: {}", picture.error()),
                              strf("截图失败: {}", picture.error()));
        }
        const uint32_t width = picture->width, height = picture->height;
        check.log(strf("  ✅ 截图: {}x{}", width, height));
        Result<Bytes> rgb = bgra_chunks_to_rgb(*picture);
        // Lets the grabbed pixels go before encoding, so they are not held beside the RGB copy;
        // width and height were copied out above because later lines still need them.
        picture = qpx::BgraBuffer();
        // A failed conversion becomes the encoder's error, so one branch reports both. Past that
        // branch rgb surely holds a value, which the ratio below relies on.
        Result<EncodeResult> encoded =
            rgb ? devices.encode(*rgb, width, height) : Result<EncodeResult>(rgb.err());
        if (!encoded) {
            return check.fail(strf("  ❌ 截图编码失败: {}", encoded.error()),
                              strf("编码失败: {}", encoded.error()));
        }
        const size_t length = encoded->data.size();
        check.log(strf("  ✅ 截图编码: {}B (压缩比 {:.1}x)", length, ratio(rgb->size(), length)));
        check.pass(strf("截图 {}x{} → 编码 {}B 通过", width, height, length));
    });
}

}  // namespace

Bytes test_pattern_rgb(size_t n) {
    Bytes out(n * 3);
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps the low eight bits: pixel 100 is 100, 200, 44, since 300 - 256 = 44.
        for (size_t k = 0; k < 3; ++k) out[i * 3 + k] = static_cast<uint8_t>(i * (k + 1));
    }
    return out;
}

void run_self_test(const SelfTestDevices& devices, const Sender<DiagMsg>& tx) {
    DiagMsg msg;
    // An exception that gets out of a check discards what the earlier ones gathered: the crash
    // message replaces the whole DiagMsg.
    try {
        check_grab(devices, msg);
        check_codec_loopback(devices, msg);
        check_capture_pipeline(devices, msg);
    } catch (...) {
        // Only the bookkeeping around the checks can get here (no memory for a log line).
        msg = self_test_crash_message(current_exception_text());
    }
    tx.send(std::move(msg));
}

DiagMsg self_test_crash_message(const std::string& what) {
    return DiagMsg{{DiagResult{"功能检测", strf("出错: {}", what), false}}, {strf("  ❌ 出错: {}", what)}};
}

}  // namespace qpx::app

// Toast ageing and retirement, counted in frames in 32-bit floats.
#include "logic/toast.h"

#include <gtest/gtest.h>

namespace qpx::app {
namespace {

// Frames in which the toast is drawn (retire, age, draw), with the alpha of each.
std::vector<int> run_until_retired(ToastKind kind) {
    std::vector<Toast> toasts;
    push_toast(toasts, "m", kind);
    std::vector<int> alphas;
    // The bound keeps a toast that never retires from hanging the test: the result would then hold
    // 1000 alphas and match none of the expected counts.
    for (int frame = 0; frame < 1000; ++frame) {
        retire_and_age_toasts(toasts);
        if (toasts.empty()) break;
        // Read after the ageing step, so the first alpha recorded is already above zero.
        alphas.push_back(toast_alpha(toasts[0]));
    }
    return alphas;
}

// The counts include frames drawn at alpha 0, because the helper records every frame until the
// list is empty.
TEST(Toasts, LiveAFixedNumberOfFramesByKind) {
    EXPECT_EQ(run_until_retired(ToastKind::Info).size(), 61u);
    EXPECT_EQ(run_until_retired(ToastKind::Success).size(), 61u);
    EXPECT_EQ(run_until_retired(ToastKind::Warning).size(), 81u);
    EXPECT_EQ(run_until_retired(ToastKind::Error).size(), 120u);
}

TEST(Toasts, FadeInAndOut) {
    const std::vector<int> a = run_until_retired(ToastKind::Info);
    // The alpha climbs by a sixth of 200 per frame and is cut to a whole number: 33.3 gives 33,
    // 66.7 gives 66, and the sixth frame reaches 200.
    EXPECT_EQ(std::vector<int>(a.begin(), a.begin() + 7), (std::vector<int>{33, 66, 100, 133, 166, 200, 200}));
    // Fading out takes 20 off per frame, and the toast stays listed for two frames at 0 before it
    // retires.
    EXPECT_EQ(std::vector<int>(a.end() - 11, a.end()),
              (std::vector<int>{180, 160, 140, 120, 100, 80, 60, 40, 20, 0, 0}));
    // Covers the plateau between the two checks above, indices 6 to 49 of 61. Adding 11 to i, not
    // subtracting it from the unsigned size, avoids wrap-around.
    for (size_t i = 6; i + 11 < a.size(); ++i) EXPECT_EQ(a[i], 200) << i;
}

TEST(Toasts, KeepFiveOldestLeavingFirst) {
    std::vector<Toast> toasts;
    // The sixth push drops "1", the oldest.
    for (int i = 1; i <= 6; ++i) push_toast(toasts, std::to_string(i), ToastKind::Info);
    ASSERT_EQ(toasts.size(), 5u);
    EXPECT_EQ(toasts.front().message, "2");
    EXPECT_EQ(toasts.back().message, "6");
    EXPECT_EQ(toast_top(0), 50.0f);
    // Slots are 55 apart: 50 + 4 × 55 = 270.
    EXPECT_EQ(toast_top(4), 270.0f);
    const ToastLook error = toast_look(ToastKind::Error);
    EXPECT_STREQ(error.icon, "✗");
    EXPECT_EQ(toasts[0].width, 300.0f);
}

}  // namespace
}  // namespace qpx::app

namespace qpx::app {
namespace {

TEST(ErrorTexts, ToastsNameTheFileAndTheReasonStatusKeepsTheWhole) {
    struct Case {
        const char* error;
        const char* toast;  // after "保存失败: "
    };
    const std::string name60 = "一二三四五六七八九十abcdefghij一二三四五六七八九十abcdefghij一二三四五六七八九十abcdefghij";
    // The name has 64 characters with its extension; the toast keeps the first 20, an ellipsis and
    // the last 19, 40 in all. The string must outlive the table, which holds only its pointer.
    const std::string long_error = "/home/u/" + name60 + ".qpx: No space left on device";
    const Case cases[] = {
        {"/home/u/.config/qpx/qpx-compressor/config/settings.json: Permission denied",
         "settings.json: Permission denied"},
        {"/mnt/a: b/shot.qpx: Read-only file system", "shot.qpx: Read-only file system"},  // ": " in a folder
        {"relative/截图_1.qpx: Not a directory", "截图_1.qpx: Not a directory"},
        {"Resource temporarily unavailable", "Resource temporarily unavailable"},  // no path: as it stands
        {"截图失败: grab refused", "截图失败: grab refused"},                        // a prefix, not a path
        {"/folder/: Is a directory", "/folder/: Is a directory"},                  // no file name
        {long_error.c_str(), "一二三四五六七八九十abcdefghij…六七八九十abcdefghij.qpx: No space left on device"},
    };
    for (const Case& c : cases) {
        const ErrorTexts t = file_error_texts("保存失败", c.error);
        EXPECT_EQ(t.status, std::string("保存失败: ") + c.error);
        EXPECT_EQ(t.toast, std::string("保存失败: ") + c.toast) << c.error;
    }
}

}  // namespace
}  // namespace qpx::app

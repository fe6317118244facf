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
    for (int frame = 0; frame < 1000; ++frame) {
        retire_and_age_toasts(toasts);
        if (toasts.empty()) break;
        alphas.push_back(toast_alpha(toasts[0]));
    }
    return alphas;
}

TEST(Toasts, LiveAFixedNumberOfFramesByKind) {
    EXPECT_EQ(run_until_retired(ToastKind::Info).size(), 61u);
    EXPECT_EQ(run_until_retired(ToastKind::Success).size(), 61u);
    EXPECT_EQ(run_until_retired(ToastKind::Warning).size(), 81u);
    EXPECT_EQ(run_until_retired(ToastKind::Error).size(), 120u);
}

TEST(Toasts, FadeInAndOut) {
    const std::vector<int> a = run_until_retired(ToastKind::Info);
    EXPECT_EQ(std::vector<int>(a.begin(), a.begin() + 7), (std::vector<int>{33, 66, 100, 133, 166, 200, 200}));
    EXPECT_EQ(std::vector<int>(a.end() - 11, a.end()),
              (std::vector<int>{180, 160, 140, 120, 100, 80, 60, 40, 20, 0, 0}));
    for (size_t i = 6; i + 11 < a.size(); ++i) EXPECT_EQ(a[i], 200) << i;
}

TEST(Toasts, KeepFiveOldestLeavingFirst) {
    std::vector<Toast> toasts;
    for (int i = 1; i <= 6; ++i) push_toast(toasts, std::to_string(i), ToastKind::Info);
    ASSERT_EQ(toasts.size(), 5u);
    EXPECT_EQ(toasts.front().message, "2");
    EXPECT_EQ(toasts.back().message, "6");
    EXPECT_EQ(toast_top(0), 50.0f);
    EXPECT_EQ(toast_top(4), 270.0f);
    const ToastLook error = toast_look(ToastKind::Error);
    EXPECT_STREQ(error.icon, "✗");
    EXPECT_EQ(toasts[0].width, 300.0f);
}

}  // namespace
}  // namespace qpx::app

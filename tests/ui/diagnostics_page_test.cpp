// The Diagnostics page in headless frames: before a run, while it runs, after it in both languages,
// and a run started from its button reaching the page through the channel.
#include <gtest/gtest.h>

#include "app/fakes.h"
#include "headless.h"
#include "logic/worker.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

class DiagnosticsPage : public ::testing::Test {
protected:
    void SetUp() override {
        state = create_app_state(std::nullopt, fake.services());
        state->tab = Tab::Diagnostics;
    }
    void frame() {
        gui.frame([&] { update(*state, {}); });
    }
    bool shown(std::string_view caption) const { return gui.items().find(caption) != nullptr; }
    float top_of(std::string_view caption) const { return gui.items().find(caption)->min.y; }

    test::TempHome home;
    test::FakeServices fake;
    test::HeadlessGui gui{false};
    std::unique_ptr<AppState> state;
};

TEST_F(DiagnosticsPage, BeforeAndDuringARun) {
    frame();
    EXPECT_TRUE(shown("🔬 功能检测"));
    EXPECT_TRUE(shown("▶ 运行全部检测"));
    EXPECT_FALSE(shown("检测中..."));
    EXPECT_FALSE(shown("检测日志:"));
    state->diagnostics.diag_running = true;
    frame();
    EXPECT_TRUE(shown("检测中..."));
    EXPECT_FALSE(shown("▶ 运行全部检测"));
}

TEST_F(DiagnosticsPage, ResultsSummaryAndLogInBothLanguages) {
    DiagnosticsState& page = state->diagnostics;
    page.diag_results = {{"GDI 全屏截图", "失败: No screen", false},
                         {"QPX 编解码回环", "编码 71B → 解码 16x16 通过", true},
                         {"截图+编码管道", "截图失败: No screen", false}};
    page.diag_log = {"[1/3] 测试 GDI 全屏截图...", "  ❌ 截图失败: No screen"};
    frame();
    EXPECT_TRUE(shown("结果: 1/3 通过"));
    EXPECT_FALSE(shown("✅ 全部通过"));
    for (const DiagResult& r : page.diag_results) {
        ASSERT_TRUE(shown(r.name) && shown(r.detail)) << r.name;
        EXPECT_GT(top_of(r.detail), top_of(r.name)) << "the detail is below the name";
    }
    EXPECT_TRUE(shown("❌"));
    EXPECT_TRUE(shown("✅"));
    EXPECT_LT(top_of("截图失败: No screen"), top_of("检测日志:")) << "results first, then the log";
    EXPECT_TRUE(shown("  ❌ 截图失败: No screen"));

    for (DiagResult& r : page.diag_results) r.ok = true;
    state->language = 1;
    frame();
    EXPECT_TRUE(shown("🔬 Diagnostics"));
    EXPECT_TRUE(shown("Results: 3/3 passed"));
    EXPECT_TRUE(shown("Diagnostics Log:"));
    // Chinese in both languages.
    EXPECT_TRUE(shown("✅ 全部通过"));
    EXPECT_TRUE(shown("▶ 运行全部检测"));
    EXPECT_TRUE(shown("GDI 全屏截图"));
}

// The button starts a run on a worker thread; its one message replaces the page's lists.
TEST_F(DiagnosticsPage, TheRunButtonReportsThroughTheChannel) {
    frame();
    ASSERT_TRUE(gui.click("▶ 运行全部检测", [&] { update(*state, {}); }));
    EXPECT_TRUE(state->diagnostics.diag_running || !state->diagnostics.diag_results.empty());
    join_worker(state->workers.self_test);
    frame();
    EXPECT_FALSE(state->diagnostics.diag_running);
    ASSERT_EQ(state->diagnostics.diag_results.size(), 3u);  // the fake grabber has no display
    EXPECT_EQ(state->diagnostics.diag_results[0].detail, "失败: No screen");
    EXPECT_TRUE(shown("结果: 1/3 通过"));
}

}  // namespace
}  // namespace qpx::app

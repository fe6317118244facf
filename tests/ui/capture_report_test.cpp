// How a capture's end is said, from both entries: the capture worker (the hotkey and the tab bar's 📷,
// whose end arrives through its channel) and the viewer's toolbar (on the window's thread). Each end
// replaces whatever the status line said before.
#include <gtest/gtest.h>

#include "app/fakes.h"
#include "common/file_io.h"
#include "headless.h"
#include "logic/worker.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/capture_actions.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;
using platform::OverlayAction;

enum class Entry { Channel, Toolbar };

class CaptureReport : public ::testing::Test {
  protected:
    void SetUp() override {
        state = create_app_state(std::nullopt, fake.services());
        state->viewer.log = &log;
        fake.grabber.picture = BgraBuffer{Bytes(32 * 16 * 4), 32, 16};
        for (size_t i = 0; i < fake.grabber.picture->pixels.size(); ++i)
            fake.grabber.picture->pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 4));
    }
    void frame() {
        gui.frame([this] { update(*state, {}); });
    }

    // One capture from the entry, up to the frame that says its end.
    void capture(Entry entry) {
        if (entry == Entry::Channel) {
            state->tab = Tab::ToQpx;
            start_screenshot(*state);
            join_worker(state->workers.capture);
            drain_screenshot_channel(*state);
        } else {
            state->tab = Tab::Viewer;
            frame();
            ASSERT_TRUE(gui.click("📷", [this] { update(*state, {}); }));
        }
    }

    test::TempHome home;
    test::FakeServices fake;
    test::HeadlessGui gui{false};
    std::unique_ptr<AppState> state;
    std::ostringstream log;
};

TEST_F(CaptureReport, EveryEndIsSaidAlikeFromEitherEntry) {
    const fs::path saved = home.dir() / "shot.qpx";
    const struct {
        const char* name;
        OverlayAction action;
        int32_t x1;
        std::optional<std::string> answer;  // the save dialog's
        uint8_t language;
        std::string status;  // "saved": the saved capture's text; a '*' at the end: any rest
        std::optional<ToastKind> toast;
    } cases[] = {
        {"saved", OverlayAction::Confirm, 12, saved.string(), 0, "saved", ToastKind::Info},
        {"failed write", OverlayAction::Confirm, 12, (home.dir() / "missing/shot.qpx").string(), 0,
         "保存失败: *", ToastKind::Error},
        {"save cancelled", OverlayAction::Confirm, 12, std::nullopt, 0, "已取消保存截图", std::nullopt},
        {"copy", OverlayAction::Copy, 12, std::nullopt, 0, "已复制到剪贴板", std::nullopt},
        {"copy in English", OverlayAction::Copy, 12, std::nullopt, 1, "Copied to the clipboard",
         std::nullopt},
        {"cancel", OverlayAction::Cancel, 12, std::nullopt, 0, "已取消截图", std::nullopt},
        {"cancel in English", OverlayAction::Cancel, 12, std::nullopt, 1, "Capture cancelled", std::nullopt},
        {"too small", OverlayAction::Confirm, 3, std::nullopt, 0, "选区太小", std::nullopt},
        {"too small in English", OverlayAction::Confirm, 3, std::nullopt, 1, "Selection too small",
         std::nullopt},
    };
    for (const Entry entry : {Entry::Channel, Entry::Toolbar}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(strf("{} from the {}", c.name, entry == Entry::Channel ? "channel" : "toolbar"));
            fs::remove(saved);
            state->language = c.language;
            state->status = "已保存: earlier.png";
            state->toasts.clear();
            fake.overlay.on_run = test::FakeCaptureOverlay::answers(c.action, 2, 2, c.x1, 8);
            fake.dialogs.save_answers = {c.answer};
            capture(entry);
            if (c.status == "saved") {
                ASSERT_TRUE(fs::exists(saved));
                const uint64_t length = fs::file_size(saved);
                EXPECT_EQ(state->status,
                          strf("截图已保存: {} ({:.1} KB, 压缩比 {:.1}x)", path_text(saved),
                               static_cast<double>(length) / 1024.0, 180.0 / static_cast<double>(length)));
            } else if (c.status.ends_with('*')) {
                EXPECT_EQ(state->status.rfind(c.status.substr(0, c.status.size() - 1), 0), 0u)
                    << state->status;
            } else {
                EXPECT_EQ(state->status, c.status);
            }
            if (c.toast) {
                ASSERT_EQ(state->toasts.size(), 1u);
                EXPECT_EQ(state->toasts[0].kind, *c.toast);
                if (c.status == "saved") {
                    EXPECT_EQ(state->toasts[0].message, state->status);
                }
            } else {
                EXPECT_TRUE(state->toasts.empty());
            }
            state->capture.pending_capture.reset();  // a failed write keeps the channel's capture
        }
    }
    EXPECT_EQ(fake.clipboard.offers.size(), 4u);  // each copy reached the clipboard
}

// The clipboard could not make a copied region's stream after the Copy was said: the failure is said
// as a failed copy, from an idle poll (which then asks for a frame) or a frame, once.
TEST_F(CaptureReport, AStreamTheClipboardCouldNotMakeIsSaidAsAFailedCopy) {
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Copy, 2, 2, 12, 8);
    capture(Entry::Channel);
    EXPECT_EQ(state->status, "已复制到剪贴板");
    for (const bool idle : {true, false}) {
        SCOPED_TRACE(idle ? "idle" : "frame");
        state->toasts.clear();
        fake.clipboard.failure = "内存分配失败";
        if (idle) {
            EXPECT_TRUE(idle_poll(*state));
        } else {
            frame();
        }
        EXPECT_EQ(state->status, "复制到剪贴板失败: 内存分配失败");
        ASSERT_EQ(state->toasts.size(), 1u);
        EXPECT_EQ(state->toasts[0].kind, ToastKind::Error);
        EXPECT_EQ(state->toasts[0].message, state->status);
        state->toasts.clear();
        frame();
        EXPECT_TRUE(state->toasts.empty()) << "said again";
    }
}

}  // namespace
}  // namespace qpx::app

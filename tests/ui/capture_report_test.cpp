// How a capture's end is said, from both entries: the shell's (the hotkey and the tab bar's 📷) and the
// viewer's toolbar, each on the capture worker with its save dialog beside the frames. Each end
// replaces whatever the status line said before; the toolbar's also writes its line to the viewer's log
// when it gives no region.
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

    // One capture from the entry, up to the frame that says its end: its message taken and its save
    // dialog answered (a failed write of the shell's capture offers the dialog again: up to that).
    void capture(Entry entry) {
        const int calls = fake.dialogs.save_calls;
        if (entry == Entry::Channel) {
            state->tab = Tab::ToQpx;
            start_screenshot(*state);
        } else {
            state->tab = Tab::Viewer;
            frame();
            ASSERT_TRUE(gui.click("📷", [this] { update(*state, {}); }));
        }
        join_worker(state->workers.capture);
        ASSERT_TRUE(gui.frames_until(
            [&] {
                return !state->capture.screenshot_rx && !state->capture.pending_capture &&
                       (!state->dialog || fake.dialogs.save_calls > calls + 1);
            },
            [this] { update(*state, {}); }));
        state->dialog.reset();  // the dialog offered again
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
        const char* toolbar_line;  // the toolbar's line in the viewer's log
    } cases[] = {
        {"saved", OverlayAction::Confirm, 12, saved.string(), 0, "saved", ToastKind::Info, ""},
        {"failed write", OverlayAction::Confirm, 12, (home.dir() / "missing/shot.qpx").string(), 0,
         "保存失败: *", ToastKind::Error, ""},
        {"save cancelled", OverlayAction::Confirm, 12, std::nullopt, 0, "已取消保存截图", std::nullopt, ""},
        {"save cancelled in English", OverlayAction::Confirm, 12, std::nullopt, 1, "Capture not saved",
         std::nullopt, ""},
        {"copy", OverlayAction::Copy, 12, std::nullopt, 0, "已复制到剪贴板", std::nullopt,
         "Screenshot failed: Cancelled\n"},
        {"copy in English", OverlayAction::Copy, 12, std::nullopt, 1, "Copied to the clipboard", std::nullopt,
         "Screenshot failed: Cancelled\n"},
        {"cancel", OverlayAction::Cancel, 12, std::nullopt, 0, "已取消截图", std::nullopt,
         "Screenshot failed: Cancelled\n"},
        {"cancel in English", OverlayAction::Cancel, 12, std::nullopt, 1, "Capture cancelled", std::nullopt,
         "Screenshot failed: Cancelled\n"},
        {"too small", OverlayAction::Confirm, 3, std::nullopt, 0, "选区太小", std::nullopt,
         "Screenshot failed: 选区太小\n"},
        {"too small in English", OverlayAction::Confirm, 3, std::nullopt, 1, "Selection too small",
         std::nullopt, "Screenshot failed: 选区太小\n"},
    };
    for (const Entry entry : {Entry::Channel, Entry::Toolbar}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(strf("{} from the {}", c.name, entry == Entry::Channel ? "channel" : "toolbar"));
            fs::remove(saved);
            state->language = c.language;
            state->status = "已保存: earlier.png";
            state->toasts.clear();
            log.str("");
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
            EXPECT_EQ(log.str(), entry == Entry::Toolbar ? c.toolbar_line : "");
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

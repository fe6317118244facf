// How a capture's end is said, from both entries: the shell's (the hotkey and the tab bar's 📷) and the
// viewer's toolbar, each on the capture worker with its save dialog beside the frames. Each end
// replaces whatever the status line said before; the toolbar's also writes its line to the viewer's log
// when it gives no region.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/fakes.h"
#include "common/file_io.h"
#include "headless.h"
#include "logic/worker.h"
#include "qpx/codec.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/capture_actions.h"
#include "ui/file_dialogs.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;
using platform::OverlayAction;

// The .qpx files in the folder.
std::set<fs::path> files_in(const fs::path& folder) {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".qpx") files.insert(entry.path());
    return files;
}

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

    // One capture from the entry, up to the frame that says its end: its message taken, its save
    // dialog answered and its file written (a failed write offers the dialog again: up to that).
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
        // Each frame after a write started waits for its worker first: the toasts age by frames.
        ASSERT_TRUE(gui.frames_until(
            [&] {
                return !state->capture.screenshot_rx && !writing_capture(state->capture.write) &&
                       (!state->capture.saving || fake.dialogs.save_calls > calls + 1);
            },
            [this] {
                join_worker(state->capture.write.thread);
                update(*state, {});
            }));
        state->dialog.reset();  // the dialog offered again, and its capture
        state->capture.saving.reset();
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
        int dialogs = 0;           // save dialogs shown: a failed write offers the capture again
    } cases[] = {
        {"saved", OverlayAction::Confirm, 12, saved.string(), 0, "saved", ToastKind::Info, "", 1},
        {"failed write", OverlayAction::Confirm, 12, (home.dir() / "missing/shot.qpx").string(), 0,
         "保存失败: *", ToastKind::Error, "", 2},
        {"save cancelled", OverlayAction::Confirm, 12, std::nullopt, 0, "已取消保存截图", std::nullopt, "",
         1},
        {"save cancelled in English", OverlayAction::Confirm, 12, std::nullopt, 1, "Capture not saved",
         std::nullopt, "", 1},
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
            const int dialogs_before = fake.dialogs.save_calls;
            capture(entry);
            EXPECT_EQ(fake.dialogs.save_calls - dialogs_before, c.dialogs);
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

// Without the dialogs' program no save dialog can be shown: an Error toast says which package to
// install, and the capture, not cancelled, is written to the name the dialog would have suggested in
// the user's files folder (beside a file of that name, never over it); the status line says where. A
// write there that fails is said, and the capture dropped: there is no dialog to offer it in again.
TEST_F(CaptureReport, WithoutTheDialogsProgramACaptureIsSavedInTheUsersFolder) {
    fake.dialogs.failure = platform::DialogFailure{"zenity", "zenity", true, "No such file or directory"};
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Confirm, 2, 2, 12, 8);
    const fs::path folder = home.dir() / "home";
    const struct {
        Entry entry;
        uint8_t language;
        const char* error;
        const char* prefix;  // of the file's name
    } cases[] = {
        {Entry::Channel, 0, "无法显示文件对话框: 未找到 zenity，请安装 zenity 软件包", "screenshot_"},
        {Entry::Toolbar, 1, "No file dialog: zenity was not found; install the package zenity", "截图_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        state->language = c.language;
        for (const int round : {1, 2}) {  // the second in the same second: beside the first
            state->toasts.clear();
            const std::set<fs::path> before = files_in(folder);
            capture(c.entry);
            std::vector<fs::path> added;
            for (const fs::path& p : files_in(folder))
                if (!before.count(p)) added.push_back(p);
            ASSERT_EQ(added.size(), 1u) << round;
            const std::string name = added[0].filename().string();
            EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
            EXPECT_TRUE(name.ends_with(".qpx")) << name;
            Result<std::vector<uint8_t>> stream = read_regular_file(added[0]);
            ASSERT_TRUE(stream);
            Result<DecodedImage> decoded = decode_image(*stream);
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->width, 10u);
            EXPECT_EQ(decoded->height, 6u);
            EXPECT_EQ(state->status.rfind("截图已保存: " + path_text(added[0]), 0), 0u) << state->status;
            ASSERT_EQ(state->toasts.size(), 2u);
            EXPECT_EQ(state->toasts[0].message, c.error);
            EXPECT_EQ(state->toasts[0].kind, ToastKind::Error);
            EXPECT_EQ(state->toasts[1].message, state->status);
            EXPECT_EQ(state->toasts[1].kind, ToastKind::Info);
        }
    }
    EXPECT_EQ(fake.dialogs.up(), 0);

    // A folder that cannot be written: the write's failure is said, and nothing is offered again.
    setenv("QPX_HOME", (home.dir() / "no/such/folder").c_str(), 1);
    state->language = 0;
    state->toasts.clear();
    const int dialogs_before = fake.dialogs.save_calls;
    capture(Entry::Channel);
    EXPECT_EQ(state->status.rfind("保存失败: " + path_text(home.dir() / "no/such/folder/screenshot_"), 0), 0u)
        << state->status;
    EXPECT_NE(state->status.find("No such file or directory"), std::string::npos) << state->status;
    EXPECT_EQ(fake.dialogs.save_calls - dialogs_before, 1);
    EXPECT_FALSE(state->capture.saving);
}

// "正在启动截图..." leaves the status line as soon as the capture's message is taken, however it ends:
// with its region waiting for the save dialog (up, or behind another dialog, or none to be shown), or
// without a region.
TEST_F(CaptureReport, TheStartingNoteLeavesWithTheCapturesMessage) {
    const auto region = test::FakeCaptureOverlay::answers(OverlayAction::Confirm, 2, 2, 12, 8);
    const struct {
        const char* name;
        std::function<void()> set_up;
        std::string status;  // once the message is taken; a '*' at the end: any rest
    } cases[] = {
        {"the save dialog up",
         [&] {
             fake.overlay.on_run = region;
             fake.dialogs.hold();
         },
         "截图完成，请选择保存位置"},
        {"behind another dialog",
         [&] {
             fake.overlay.on_run = region;
             fake.dialogs.hold();
             ASSERT_TRUE(
                 ask_dialog(*state, DialogQuestion(&fake.dialogs, {platform::DialogKind::PickFolder}), {}));
         },
         "截图完成，请选择保存位置"},
        {"no dialog program",
         [&] {
             fake.overlay.on_run = region;
             fake.dialogs.failure =
                 platform::DialogFailure{"zenity", "zenity", true, "No such file or directory"};
         },
         "截图完成，请选择保存位置"},
        {"cancelled",
         [&] { fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Cancel, 2, 2, 12, 8); },
         "已取消截图"},
        {"copied",
         [&] { fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Copy, 2, 2, 12, 8); },
         "已复制到剪贴板"},
        {"too small",
         [&] { fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Confirm, 2, 2, 3, 8); },
         "选区太小"},
        {"no grab", [&] { fake.grabber.picture.reset(); }, "截图失败: No screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set_up();
        start_screenshot(*state);
        EXPECT_EQ(state->status, "正在启动截图...");
        join_worker(state->workers.capture);
        frame();
        EXPECT_FALSE(state->capture.screenshot_rx);
        EXPECT_EQ(state->status, c.status);
        // Done with it: no dialog up, no capture kept, and the next case starts afresh.
        ASSERT_TRUE(gui.frames_until([&] { return !writing_capture(state->capture.write); },
                                     [this] { update(*state, {}); }));
        state->dialog.reset();
        state->capture.saving.reset();
        fake.dialogs.release();
        fake.dialogs.failure.reset();
    }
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

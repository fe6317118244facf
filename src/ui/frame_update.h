// The per-frame update: dropped files, worker channels, hotkey, panels, windows and toasts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qpx::app {

struct AppState;

struct FrameInput {
    std::vector<std::filesystem::path> dropped_files;  // dropped on the window since the last frame
};

// One frame, between the toolkit's NewFrame and Render.
void update(AppState& state, const FrameInput& input);

// After a frame: whether the next one must follow at the full rate without input. True while toasts
// are shown (they age by frames), while a worker runs or its message waits, while a capture waits for
// its save dialog (not while another dialog is up), while a widget is held or edited, and when the
// frame asked for a repaint (request_repaint). A file dialog up asks for none: its answer is found by
// the idle poll. The viewer's work (viewer_needs_frames) counts only while its tab shows, since only
// its page takes it, but for Save HD, whose end is taken on every tab. While closing only toasts, a
// repaint and closing_frame_due count.
bool needs_next_frame(const AppState& state);

// While no frame is drawn, about every 16 ms and outside any frame: polls the screenshot hotkey (a hit
// starts the capture at once; none while closing), the compression log's record count (and the log
// window's rows while it shows), the file dialog up (ui/file_dialogs.h), a copy whose stream the
// clipboard could not make (said at once), a capture's write, while the Viewer tab shows the viewer's
// (the error dialog's blink phase, its folder listing, its running load's mark and outcome, a switch of
// files slow to come: slow_open_due) and, while closing, closing_frame_due. True when a frame should
// be drawn: a hit, a change, the file dialog's answer, a failed copy, a write's end, what the viewer's
// page takes or shows, or a closing frame due.
bool idle_poll(AppState& state);

// The steps of a frame that run without drawing (each tests its own condition). A capture or a
// converted file whose log record could not be written is said with log_failed_note: a capture's as a
// Warning toast when it arrives, a file's on the status line, where the batch's end leaves it. Drops
// are not taken while a file dialog is up: the status line says "文件对话框打开时不接收拖入的文件" /
// "Dropped files not taken: a file dialog is open". The viewer toolbar's capture writes its log line
// (viewer_capture_log_line) to the viewer's log as its end arrives.
void take_dropped_files(AppState& state, const std::vector<std::filesystem::path>& dropped);
// Includes offering a kept capture in its save dialog once no other dialog is up.
void drain_screenshot_channel(AppState& state);
void drain_diag_channel(AppState& state);
void drain_batch_channel(AppState& state);
// Save HD's end, on every tab: "已保存: {}" / "Saved: {}" with the path written, or the failed save's
// error as status and Error toast (and, while closing, a line in the viewer's log).
void drain_hd_save(AppState& state);
// True when the hotkey fired (a capture was started or refused).
bool poll_screenshot_hotkey(AppState& state);

}  // namespace qpx::app

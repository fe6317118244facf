// The frame update.
#include "app/frame_update.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <imgui_internal.h>

#include "app/app_state.h"
#include "app/batch_summary.h"
#include "app/central_panel.h"
#include "app/compress_log_window.h"
#include "app/dropped_files.h"
#include "app/file_io.h"
#include "app/fonts.h"
#include "app/hotkey.h"
#include "app/settings_window.h"
#include "app/top_bar.h"
#include "app/ui.h"
#include "app/utf8.h"
#include "qpx/strf.h"
#include "toast_ui.h"

namespace qpx::app {
namespace {

// Runs one frame of the application: update takes in dropped files, empties the worker channels,
// acts on a screenshot request and then draws the panels, floating windows and toasts. Workers
// hand over results only as channel messages, which the drain functions turn into AppState fields.
// Draining comes before drawing, so a result shows in the frame that received it. A drain that
// finds no message leaves the state as it was and tries again in the next frame.
int64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return std::max<int64_t>(s, 0);
}

// Offers the kept capture in the save dialog. A failed write keeps it for the next frame.
void save_pending_capture(AppState& state) {
    // pending_capture must hold a value here, which drain_screenshot_channel checks. shot refers
    // into it, so each reset has to come after the last use of shot.
    EncodedScreenshot& shot = *state.pending_capture;
    std::optional<std::string> path;
    if (state.services.dialogs) {
        path = state.services.dialogs->save_file(strf("screenshot_{}.qpx", unix_now()), {{"QPX", {"qpx"}}});
    }
    // Having no dialog service counts as a cancelled dialog: the capture is dropped, not kept for
    // another try.
    if (!path) {
        state.status = "已取消保存截图";
        state.pending_capture.reset();
        return;
    }
    if (Status s = write_file_atomic(*path, std::span<const uint8_t>(shot.data)); !s) {
        state.status = strf("保存失败: {}", s.error());
        push_toast(state.toasts, state.status, ToastKind::Error);
        return;  // kept: offered again in the next frame
    }
    const double length = static_cast<double>(shot.data.size());
    // Original size over file size: 8,000,000 bytes stored in 2,000,000 give 4.0x. An original
    // size of 0 is shown as 1.0x.
    const double ratio = shot.original_size == 0 ? 1.0 : static_cast<double>(shot.original_size) / length;
    state.status = strf("截图已保存: {} ({:.1} KB, 压缩比 {:.1}x)", utf8_lossy(*path), length / 1024.0, ratio);
    push_toast(state.toasts, state.status, ToastKind::Info);
    state.pending_capture.reset();
}

// NoBringToFrontOnFocus keeps a clicked panel from covering the floating windows. Position and
// size are set anew each frame, so there is nothing to save.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoNav;

// Begin takes the padding, rounding and border from the style at the time of the call, so the
// three values can be popped at once and do not reach the windows opened inside the panel. The
// caller must call ImGui::End whatever this returns.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, ImGuiWindowFlags extra = 0) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool open = ImGui::Begin(id, nullptr, kPanelFlags | extra);
    ImGui::PopStyleVar(3);
    return open;
}

// The one-pixel line between two panels, at height y of the current window.
void panel_edge(float y) {
    // y is a screen coordinate: the callers add origin.y themselves. Only the horizontal extent
    // comes from the window.
    const ImVec2 pos = ImGui::GetWindowPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The full-screen clip rectangle keeps the window's own inner clipping from cutting off a line
    // drawn at its very edge.
    dl->PushClipRectFullScreen();
    dl->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + ImGui::GetWindowWidth(), y),
                ImGui::GetColorU32(ImGuiCol_Separator));
    dl->PopClipRect();
}

void draw_panels(AppState& state) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 origin = vp->WorkPos;
    const ImVec2 size = vp->WorkSize;
    // The full-screen viewer takes the whole work area and returns early, so neither the tab bar
    // nor the status bar is drawn in this mode.
    if (state.tab == Tab::Viewer && state.viewer.fullscreen) {
        if (begin_panel("##central_full", origin, size, ImVec2(8, 8))) viewer_ui(state.viewer);
        ImGui::End();
        return;
    }
    const float top_h = tab_bar_height(state, size.x);
    if (begin_panel("##top_panel", origin, ImVec2(size.x, top_h), ImVec2(kPanelPadX, kPanelPadY),
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        show_tab_bar(state);
        // Half a pixel inside the edge centres the line on the panel's last pixel row; the bottom
        // panel does the same with its first row.
        panel_edge(origin.y + top_h - 0.5f);
    }
    ImGui::End();
    const float bottom_h = status_bar_height();
    // What the two bars leave: a height of 800 with bars of 40 and 24 gives 736. The clamp keeps
    // the size from going negative when the window is shorter than both bars.
    const float central_h = std::max(0.0f, size.y - top_h - bottom_h);
    if (begin_panel("##central_panel", ImVec2(origin.x, origin.y + top_h), ImVec2(size.x, central_h), ImVec2(8, 8))) {
        show_central_panel(state);
    }
    ImGui::End();
    if (begin_panel("##bottom_panel", ImVec2(origin.x, origin.y + size.y - bottom_h), ImVec2(size.x, bottom_h),
                    ImVec2(kPanelPadX, kPanelPadY), ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        show_status_bar(state.status);
        panel_edge(origin.y + size.y - bottom_h + 0.5f);
    }
    ImGui::End();
}

// Begin of a floating window whose title bar is drawn in the heading style; the body keeps the
// ordinary text size. The font is switched without PushFont/PopFont, whose texture push and pop
// would land on two different windows' draw lists.
bool begin_window(const std::string& title, bool* open, ImGuiWindowFlags flags) {
    ImFont* body_font = ImGui::GetFont();
    ImGui::SetCurrentFont(font_of_size(kHeadingFontSize));
    const bool visible = ImGui::Begin(title.c_str(), open, flags);
    ImGui::SetCurrentFont(body_font);
    return visible;
}

void draw_settings_window(AppState& state) {
    if (!state.show_settings) return;
    // Two flags are kept in step: show_settings asks for the window and window_open says whether
    // it is still open. If window_open is already false on entry, nothing is drawn and
    // show_settings is cleared below.
    bool open = state.settings_dialog.window_open;
    bool close_request = false;
    if (open) {
        SettingsWindowIo io;
        io.dialogs = state.services.dialogs;
        // The settings passed in are ignored; saving works on the whole state, whose settings
        // member is the one handed to the window.
        io.save = [&state](const AppSettings&) { return save_state_settings(state); };
        ImGui::SetNextWindowSize(ImVec2(520, 420), ImGuiCond_FirstUseEver);
        if (begin_window(ui::titled(tr(state.language, "设置", "Settings"), "settings_window"), &open,
                         ImGuiWindowFlags_NoSavedSettings)) {
            show_settings_window(state.language, state.settings_dialog, state.settings, close_request, io);
        }
        ImGui::End();
        if (io.save_error) report_save(state, Error{*io.save_error});
    }
    // The title bar's close button clears open, while the window body sets close_request; either
    // one closes the window.
    state.settings_dialog.window_open = close_request ? false : open;
    if (!state.settings_dialog.window_open) state.show_settings = false;
}

void draw_centred_window(const char* title, const char* id, ImVec2 default_size, bool& shown,
                         ImGuiWindowFlags flags, const std::function<void()>& body) {
    if (!shown) return;
    bool open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The position is forced every frame, so the window stays centred when the viewport or its own
    // size changes. The default size applies only on first use, which leaves a later resize alone.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(default_size, ImGuiCond_FirstUseEver);
    if (begin_window(ui::titled(title, id), &open,
                     flags | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        body();
    }
    ImGui::End();
    // Written only on a close from the title bar, so whatever the body did to the same flag
    // stands.
    if (!open) shown = false;
}

}  // namespace

std::string utc_time_of_day(int64_t unix_seconds) {
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again: -1 gives 86399, shown as 23:59:59, and 90061 gives 3661, shown as 01:01:01.
    const int64_t day = ((unix_seconds % 86400) + 86400) % 86400;
    return strf("{:02}:{:02}:{:02}", day / 3600, (day / 60) % 60, day % 60);
}

void take_dropped_files(AppState& state, const std::vector<std::filesystem::path>& dropped) {
    if (dropped.empty()) return;
    DropOutcome outcome = apply_dropped_files(dropped, state.tab, state.input_files);
    if (outcome.open_in_viewer) open_file(state.viewer, outcome.open_in_viewer->native());
    if (outcome.status) state.status = std::move(*outcome.status);
}

void drain_screenshot_channel(AppState& state) {
    // A capture kept after a failed write is dealt with first; until it is saved or dropped, no
    // new message is received.
    if (!state.pending_capture && state.screenshot_rx) {
        std::optional<ScreenshotMsg> msg = state.screenshot_rx->try_recv();
        if (!msg) return;
        // A capture channel is used for one message, error or image, and is released as soon as
        // that has arrived.
        state.screenshot_rx.reset();
        if (auto* error = std::get_if<ScreenshotError>(&*msg)) {
            state.status = error->text;
            push_toast(state.toasts, error->text, ToastKind::Error);
            return;
        }
        state.pending_capture = std::move(std::get<EncodedScreenshot>(*msg));
    }
    if (state.pending_capture) save_pending_capture(state);
}

void drain_diag_channel(AppState& state) {
    if (!state.diag_rx) return;
    std::optional<DiagMsg> msg = state.diag_rx->try_recv();
    // Without a message diag_running stays set, so the page goes on showing the running label.
    if (!msg) return;
    state.diag_results = std::move(msg->results);
    state.diag_log = std::move(msg->log);
    state.diag_running = false;
    state.diag_rx.reset();
}

void drain_batch_channel(AppState& state) {
    if (!state.converting || !state.batch_rx) return;
    // Takes every message already waiting, so several files finished since the last frame are all
    // counted in this one. Done or Cancelled ends the batch and leaves the loop.
    while (std::optional<BatchMsg> msg = state.batch_rx->try_recv()) {
        if (auto* file = std::get_if<batch_msg::File>(&*msg)) {
            const BatchFileResult& r = file->result;
            (r.ok ? state.batch_ok : state.batch_failed) += 1;
            // The row's time is when the message is handled here, in UTC, not a time reported by
            // the worker.
            state.batch_rows.push_back(BatchRow{r.file_name, r.mode_text, utc_time_of_day(unix_now()),
                                                r.original_size, r.compressed_size, r.elapsed_ms, r.ratio, r.width,
                                                r.height, r.ok});
            // Failed files count as progress too: 3 good and 1 failed of 8 give 0.5. The lower
            // bound of 1 avoids a division by zero and the cap holds the bar at full.
            const float done = static_cast<float>(state.batch_ok + state.batch_failed);
            const float total = static_cast<float>(std::max<uint64_t>(state.batch_total, 1));
            state.batch_progress = std::min(done / total, 1.0f);
            continue;
        }
        state.converting = false;
        state.batch_cancel.reset();
        if (std::holds_alternative<batch_msg::Done>(*msg)) {
            // Set outright, so a batch that sent no File message also ends with a full bar. A
            // cancelled batch keeps the progress it had reached and opens no summary.
            state.batch_progress = 1.0f;
            state.show_batch_summary = true;
            state.status = strf(tr(state.language, "转换完成: {} 成功, {} 失败", "Conversion done: {} success, {} failed"),
                                state.batch_ok, state.batch_failed);
            push_toast(state.toasts, state.status, ToastKind::Info);
        } else {
            state.status = tr(state.language, "转换已取消", "Conversion cancelled");
            push_toast(state.toasts, state.status, ToastKind::Warning);
        }
        // The return must follow at once: the loop condition would otherwise dereference the
        // emptied batch_rx.
        state.batch_rx.reset();
        return;
    }
}

void poll_screenshot_hotkey(AppState& state) {
    const std::string shortcut = state.settings.screenshot_shortcut;
    if (state.services.clock && state.services.keyboard &&
        poll_hotkey(shortcut, state.services.clock->now(), state.last_hotkey, *state.services.keyboard)) {
        state.screenshot_requested = true;
    }
    // Checked apart from the hotkey, so a request raised elsewhere works even without a clock or
    // keyboard service. The flag is cleared before the start, so one request starts one capture.
    if (state.screenshot_requested) {
        state.screenshot_requested = false;
        start_screenshot(state);
    }
}

void update(AppState& state, const FrameInput& input) {
    ImGui::StyleColorsDark();
    take_dropped_files(state, input.dropped_files);
    drain_screenshot_channel(state);
    drain_diag_channel(state);
    drain_batch_channel(state);
    poll_screenshot_hotkey(state);
    draw_panels(state);
    draw_settings_window(state);
    // Comes after the drains and the settings window, so a toast pushed by either is already in
    // the list when it is drawn.
    retire_and_age_toasts(state.toasts);
    draw_toasts(state.toasts, state.services.premultiplied_blend);
    draw_centred_window(tr(state.language, "转换完成", "Conversion Complete"), "batch_summary", ImVec2(700, 450),
                        state.show_batch_summary, ImGuiWindowFlags_NoCollapse, [&state] {
                            batch_summary_ui(state.language, state.input_files, state.same_as_source,
                                             state.custom_output_dir, state.show_batch_summary, state.batch_ok,
                                             state.batch_failed, state.batch_rows);
                        });
    draw_centred_window(tr(state.language, "📊 压缩记录", "📊 Compression Log"), "compress_log", ImVec2(750, 400),
                        state.show_log, 0, [&state] { compress_log_window_ui(state.language); });
}

}  // namespace qpx::app

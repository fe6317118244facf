// The frame update.
#include "ui/frame_update.h"

#include <algorithm>
#include <functional>

#include <imgui_internal.h>

#include "common/file_io.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "logic/app_dirs.h"
#include "logic/dropped_files.h"
#include "logic/hotkey.h"
#include "logic/viewer_saves.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/batch_summary.h"
#include "ui/capture_actions.h"
#include "ui/central_panel.h"
#include "ui/closing.h"
#include "ui/compress_log_window.h"
#include "ui/converter_pieces.h"
#include "ui/file_dialogs.h"
#include "ui/fonts.h"
#include "ui/settings_window.h"
#include "ui/toasts_view.h"
#include "ui/top_bar.h"
#include "ui/viewer_error_dialog.h"
#include "ui/viewer_page.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoNav;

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
    const ImVec2 pos = ImGui::GetWindowPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    dl->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + ImGui::GetWindowWidth(), y),
                ImGui::GetColorU32(ImGuiCol_Separator));
    dl->PopClipRect();
}

void draw_panels(AppState& state) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 origin = vp->WorkPos;
    const ImVec2 size = vp->WorkSize;
    if (state.tab == Tab::Viewer && state.viewer.fullscreen) {
        if (begin_panel("##central_full", origin, size, ImVec2(8, 8))) viewer_ui(state);
        ImGui::End();
        return;
    }
    const float top_h = tab_bar_height(state, size.x);
    if (begin_panel("##top_panel", origin, ImVec2(size.x, top_h), ImVec2(kPanelPadX, kPanelPadY),
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        show_tab_bar(state);
        panel_edge(origin.y + top_h - 0.5f);
    }
    ImGui::End();
    const float bottom_h = status_bar_height();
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

// The floating windows cover the page: the style's window background, made opaque, so that the
// page's text does not show through them.
bool begin_opaque_window(const std::string& title, bool* open, ImGuiWindowFlags flags) {
    ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    background.w = 1.0f;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    const bool visible = ui::begin_window(title, open, flags);
    ImGui::PopStyleColor();
    return visible;
}

void draw_settings_window(AppState& state) {
    SettingsPageState& page = state.settings_page;
    if (!page.show_settings) return;
    bool open = page.settings_dialog.window_open;
    bool close_request = false;
    if (open) {
        SettingsWindowIo io;
        io.save = [&state](const AppSettings&) { return save_state_settings(state); };
        ImGui::SetNextWindowSize(ImVec2(520, 420), ImGuiCond_FirstUseEver);
        if (begin_opaque_window(ui::titled(tr(state.language, "设置", "Settings"), "settings_window"), &open,
                                ImGuiWindowFlags_NoSavedSettings)) {
            show_settings_window(state.language, page.settings_dialog, page.settings, close_request, io);
        }
        ImGui::End();
        if (io.save_error) report_save(state, Error{*io.save_error});
        if (io.pick_folder) {
            ask_dialog(state, DialogQuestion(state.services.dialogs, {platform::DialogKind::PickFolder}),
                       [](AppState& s, const std::vector<std::string>& paths) {
                           if (!paths.empty())
                               s.settings_page.settings_dialog.default_output_dir = utf8_lossy(paths.front());
                       });
        }
    }
    page.settings_dialog.window_open = close_request ? false : open;
    if (!page.settings_dialog.window_open) page.show_settings = false;
}

void draw_centred_window(const char* title, const char* id, ImVec2 default_size, bool& shown,
                         ImGuiWindowFlags flags, const std::function<void()>& body) {
    if (!shown) return;
    bool open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(default_size, ImGuiCond_FirstUseEver);
    if (begin_opaque_window(ui::titled(title, id), &open,
                            flags | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        body();
    }
    ImGui::End();
    if (!open) shown = false;
}

}  // namespace

void take_dropped_files(AppState& state, const std::vector<std::filesystem::path>& dropped) {
    if (dropped.empty()) return;
    // While a file dialog is up the window takes no input: the drop is not taken, and the status says so.
    if (dialog_up(state)) {
        state.status = tr(state.language, "文件对话框打开时不接收拖入的文件",
                          "Dropped files not taken: a file dialog is open");
        return;
    }
    DropOutcome outcome = apply_dropped_files(dropped, state.tab, state.converter.input_files);
    if (outcome.open_in_viewer) open_file(state.viewer, outcome.open_in_viewer->native());
    if (outcome.status) state.status = std::move(*outcome.status);
}

void drain_screenshot_channel(AppState& state) {
    CaptureState& capture = state.capture;
    take_capture_write_end(state);
    // Closing: no save dialog any more; what a capture still hands over is dropped (a file being
    // written is finished).
    if (state.closing) {
        capture.screenshot_rx.reset();
        if (capture.saving && capture.saving->step != CaptureSave::Step::Writing) capture.saving.reset();
        return;
    }
    // One capture is saved at a time: the next one's message waits in its channel.
    if (!capture.saving && capture.screenshot_rx) {
        std::optional<ScreenshotMsg> msg = capture.screenshot_rx->try_recv();
        if (!msg) return;
        capture.screenshot_rx.reset();
        if (capture.screenshot_entry == CaptureEntry::ViewerToolbar) {
            if (std::optional<std::string> line = viewer_capture_log_line(*msg)) *state.viewer.log << *line;
        }
        if (auto* error = std::get_if<ScreenshotError>(&*msg)) {
            show_error(state, error->text);
            return;
        }
        if (auto* failed = std::get_if<ScreenshotCopyFailed>(&*msg)) {
            show_error(state, copy_failed_text(*failed));
            return;
        }
        if (auto* ended = std::get_if<ScreenshotEnded>(&*msg)) {
            report_capture_end(state, ended->kind);
            return;
        }
        keep_capture(state, std::move(std::get<EncodedScreenshot>(*msg)), capture.screenshot_entry);
    }
    // One dialog at a time: a capture waits for the one up to end.
    save_pending_capture(state);
}

void drain_diag_channel(AppState& state) {
    DiagnosticsState& page = state.diagnostics;
    if (!page.diag_rx) return;
    std::optional<DiagMsg> msg = page.diag_rx->try_recv();
    if (!msg) return;
    page.diag_results = std::move(msg->results);
    page.diag_log = std::move(msg->log);
    page.diag_running = false;
    page.diag_rx.reset();
}

void drain_batch_channel(AppState& state) {
    ConverterState& page = state.converter;
    if (!page.converting || !page.batch_rx) return;
    while (std::optional<BatchMsg> msg = page.batch_rx->try_recv()) {
        if (auto* encoding = std::get_if<batch_msg::Encoding>(&*msg)) {
            page.batch_encoding = std::move(encoding->output);
            // Told to stop while the file was decoded: that file is now finished first.
            if (batch_stopping(page)) state.status = batch_stopping_text(state.language, page);
            continue;
        }
        if (auto* file = std::get_if<batch_msg::File>(&*msg)) {
            page.batch_encoding.reset();
            (file->result.ok ? page.batch_ok : page.batch_failed) += 1;
            if (file->result.ok && !file->result.log_error.empty())
                state.status = log_failed_note(state.language, file->result.log_error);
            page.batch_rows.push_back(BatchRow{std::move(file->result), utc_time_of_day(unix_now())});
            const float done = static_cast<float>(page.batch_ok + page.batch_failed);
            const float total = static_cast<float>(std::max<uint64_t>(page.batch_total, 1));
            page.batch_progress = std::min(done / total, 1.0f);
            continue;
        }
        page.converting = false;
        page.batch_encoding.reset();
        page.batch_cancel.reset();
        if (state.services.clock) page.batch_ended_at = state.services.clock->now();
        // A file converted without its log record keeps its note on the status line past the end;
        // the end's toast still says how the batch ended.
        const bool log_failed = page.batch_rows.converted_without_log() > 0;
        std::string end_text;
        if (std::holds_alternative<batch_msg::Done>(*msg)) {
            page.batch_progress = 1.0f;
            page.show_batch_summary = true;
            end_text = strf(
                tr(state.language, "转换完成: {} 成功, {} 失败", "Conversion done: {} success, {} failed"),
                page.batch_ok, page.batch_failed);
            push_toast(state.toasts, end_text, ToastKind::Info);
        } else {
            end_text = tr(state.language, "转换已取消", "Conversion cancelled");
            push_toast(state.toasts, end_text, ToastKind::Warning);
        }
        if (!log_failed) state.status = std::move(end_text);
        page.batch_rx.reset();
        return;
    }
}

void drain_hd_save(AppState& state) {
    std::optional<Result<std::filesystem::path>> end = take_hd_save(state.viewer);
    if (!end) return;
    if (!*end) {
        show_error(state, end->error());
        // The window is about to go: the failure is also written where it outlives it.
        if (state.closing) *state.viewer.log << strf("{}\n", end->error());
        return;
    }
    state.status = strf(tr(state.language, "已保存: {}", "Saved: {}"), path_text(**end));
}

bool poll_screenshot_hotkey(AppState& state) {
    if (state.closing) return false;
    CaptureState& capture = state.capture;
    const std::string shortcut = state.settings_page.settings.screenshot_shortcut;
    if (state.services.clock && state.services.keyboard &&
        poll_hotkey(shortcut, state.services.clock->now(), capture.last_hotkey, *state.services.keyboard)) {
        capture.screenshot_requested = true;
    }
    if (!capture.screenshot_requested) return false;
    capture.screenshot_requested = false;
    start_screenshot(state);
    return true;
}

bool needs_next_frame(const AppState& state) {
    // While closing, work that runs asks for no frames: the note's spinner and the ends it waits for do.
    if (state.closing) return !state.toasts.empty() || state.repaint_requested || closing_frame_due(state);
    const CaptureState& capture = state.capture;
    const bool capturing = state.services.capture_gate && state.services.capture_gate->busy();
    // The viewer's page takes its work only while its tab shows; Save HD's end is taken on every tab.
    const bool viewer =
        state.tab == Tab::Viewer ? viewer_needs_frames(state.viewer) : saving_hd(state.viewer);
    return !state.toasts.empty() || state.repaint_requested || state.converter.converting ||
           state.diagnostics.diag_running || capturing || viewer ||
           (capture.screenshot_rx && capture.screenshot_rx->has_waiting() && !capture.saving) ||
           (capture.saving && capture.saving->step == CaptureSave::Step::Waiting && !dialog_up(state)) ||
           capture_write_ended(capture.write) || (ImGui::GetCurrentContext() && ImGui::IsAnyItemActive());
}

bool idle_poll(AppState& state) {
    const bool hotkey = poll_screenshot_hotkey(state);
    // One frame per change of the count (the top bar draws it, when it is shown).
    const uint64_t records = state.log_counter.count(compress_log_path());
    const bool log_changed =
        records != state.log_records_shown || (state.show_log && state.log_view.poll(compress_log_path()));
    state.log_records_shown = records;
    // The viewer's page, which takes its work, runs only while the Viewer tab shows (and not while
    // closing): the error dialog's blink phase changes; a listing of its folder has come (its frame
    // shows the file's place, "n/N"); a load's mark steps or its outcome has come; a switch of files
    // has waited kSlowOpen for its preview (its frame shows the loading page).
    const bool viewer_shown = state.tab == Tab::Viewer && !state.closing;
    const std::optional<platform::MonotonicTime> now =
        state.services.clock ? std::optional(state.services.clock->now()) : std::nullopt;
    const bool blink = state.tab == Tab::Viewer && now && error_blink_due(state.viewer, *now);
    const bool copy_failed = report_clipboard_failure(state);
    const bool viewer =
        viewer_shown && (folder_listing_waiting(state.viewer) ||
                         load_frame_due(state.viewer.loads, state.viewer_spinner_step, spinner_step(state)) ||
                         (now && slow_open_due(state.viewer, *now)));
    return hotkey || log_changed || blink || copy_failed || viewer || dialog_answered(state) ||
           capture_write_ended(state.capture.write) || closing_frame_due(state);
}

void update(AppState& state, const FrameInput& input) {
    state.repaint_requested = false;
    state.viewer_spinner_step = spinner_step(state);  // the viewer's turning marks' step in this frame
    ImGui::StyleColorsDark();
    take_dialog_answer(state);
    take_dropped_files(state, input.dropped_files);
    drain_screenshot_channel(state);
    drain_diag_channel(state);
    drain_batch_channel(state);
    drain_hd_save(state);
    report_clipboard_failure(state);
    poll_screenshot_hotkey(state);
    draw_panels(state);
    draw_settings_window(state);
    retire_and_age_toasts(state.toasts);
    draw_toasts(state.toasts, state.services.premultiplied_blend);
    draw_centred_window(tr(state.language, "转换完成", "Conversion Complete"), "batch_summary", ImVec2(700, 450),
                        state.converter.show_batch_summary, ImGuiWindowFlags_NoCollapse,
                        [&state] { batch_summary_ui(state.language, state.converter, state.services.launcher); });
    draw_centred_window(tr(state.language, "📊 压缩记录", "📊 Compression Log"), "compress_log", ImVec2(750, 400),
                        state.show_log, 0, [&state] {
                            compress_log_window_ui(state.language, state.log_view, compress_log_path(),
                                                   state.services.launcher);
                        });
    if (!state.show_log) state.log_view.forget();  // its rows are held only while it shows
    draw_dialog_cover(state);
    draw_closing_note(state);
}

}  // namespace qpx::app

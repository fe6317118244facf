// AppState: everything the window shows and edits, grouped by page, built once before the first frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "enhance/upscale.h"
#include "logic/batch_rows.h"
#include "logic/batch_run.h"
#include "logic/capture_file.h"
#include "logic/capture_worker.h"
#include "logic/channel.h"
#include "logic/compress_log.h"
#include "logic/compress_log_reader.h"
#include "logic/diagnostics.h"
#include "logic/dialog_question.h"
#include "logic/input_list.h"
#include "logic/settings_dialog.h"
#include "logic/settings_files.h"
#include "logic/tab.h"
#include "logic/toast.h"
#include "logic/viewer_state.h"
#include "platform/services.h"
#include "qpx/codec.h"

namespace qpx::app {

// The To QPX page: the file list, the options, the strategy presets and the current batch.
struct ConverterState {
    InputList input_files;
    std::filesystem::path custom_output_dir;
    std::vector<StrategyPreset> presets;
    std::string preset_name_input;
    BatchRows batch_rows;
    std::optional<Receiver<BatchMsg>> batch_rx;
    std::shared_ptr<std::atomic<bool>> batch_cancel;
    uint64_t batch_ok = 0;
    uint64_t batch_failed = 0;
    uint64_t batch_total = 0;
    float batch_progress = 0.0f;
    EncodePreset convert_mode = EncodePreset::balanced();
    bool same_as_source = true;
    bool use_rans = false;
    bool add_suffix = false;
    bool show_batch_summary = false;
    bool converting = false;
    uint8_t dct_quality = 80;
    bool custom_strategy = false;
    uint8_t delta_lv = 3;
    uint8_t raw_lv = 0;
    // Set when the presets file failed the strict read: the next save keeps it as NAME.bak first.
    bool presets_backup_pending = false;
    // What the batches decode and encode with (tests put a slow or failing codec here).
    BatchCodec batch_codec = default_batch_codec();
    // The custom folder of the batch started last; none when that batch wrote next to its sources.
    std::optional<std::filesystem::path> batch_output_dir;
    // The output of the running batch's current file once its encode has begun (a cancel then finishes
    // that file first); nothing while it is read or decoded.
    std::optional<std::filesystem::path> batch_encoding;
    // Set by Start: the run area scrolls its Cancel button into view once.
    bool reveal_cancel = false;
    // When the last batch ended (Done or Cancelled taken), and when the run area's Clear All was last
    // pressed down: a press just after an end is not taken (clear_press_accepted).
    std::optional<platform::MonotonicTime> batch_ended_at;
    std::optional<platform::MonotonicTime> run_clear_pressed_at;
};

// The Diagnostics page: the last self-test's results and log, and the running one's channel.
struct DiagnosticsState {
    std::vector<DiagResult> diag_results;
    std::vector<std::string> diag_log;
    std::optional<Receiver<DiagMsg>> diag_rx;
    bool diag_running = false;
};

// Who started a capture: the capture worker's entries (the hotkey, the tab bar's 📷), or the viewer's
// toolbar, which suggests a name of its own, writes no log line and says its ends its own way.
enum class CaptureEntry : uint8_t { Shell, ViewerToolbar };

// A capture on its way to its file, from its arrival until it is written or its save is cancelled.
struct CaptureSave {
    enum class Step : uint8_t {
        Waiting,  // for its save dialog: another dialog is up, or a write of it failed (offered again)
        Asking,   // its save dialog is up
        Writing,  // its file is being written (CaptureState::write)
    };
    std::shared_ptr<const EncodedScreenshot> shot;  // shared with the write
    CaptureEntry entry = CaptureEntry::Shell;
    Step step = Step::Waiting;
    // Written without a dialog (none could be shown): a failed write is not offered again.
    bool without_dialog = false;
};

// Region capture on the capture worker: the running capture's channel and its result, saved one at a
// time (the next capture's message waits in its channel meanwhile).
struct CaptureState {
    std::optional<Receiver<ScreenshotMsg>> screenshot_rx;
    CaptureEntry screenshot_entry = CaptureEntry::Shell;  // the entry of the capture on screenshot_rx
    std::optional<CaptureSave> saving;
    CaptureWrite write;  // the capture's file, written on a worker of its own
    platform::MonotonicTime last_hotkey;
    bool screenshot_requested = false;
};

// The settings window and the settings it edits.
struct SettingsPageState {
    AppSettings settings;
    SettingsDialog settings_dialog;
    bool show_settings = false;
    // Set when settings.json failed the strict read: the next save keeps it as NAME.bak first.
    bool settings_backup_pending = false;
};

// The worker threads of the application. Each is joined before it is replaced and when AppState
// goes; the flags are shared with the workers.
struct Workers {
    std::thread batch;
    std::thread capture;
    std::thread self_test;
    // Set when the state goes: a running capture's overlay closes as a cancel.
    std::shared_ptr<std::atomic<bool>> capture_cancel = std::make_shared<std::atomic<bool>>(false);
};

struct AppState;

// The step that continues with a file dialog's answer: the chosen paths, none when it was cancelled.
using DialogStep = std::function<void(AppState& state, const std::vector<std::string>& paths)>;
// The step that continues when the dialog could not be shown (its failure already said).
using DialogFailedStep = std::function<void(AppState& state)>;

// The file dialog up beside the window's loop (ui/file_dialogs.h), and the step that asked for it with
// what it needs to continue.
struct PendingDialog {
    DialogQuestion question;
    DialogStep then;
    DialogFailedStep failed{};
};

struct AppState {
    ViewerState viewer;
    ConverterState converter;
    DiagnosticsState diagnostics;
    CaptureState capture;
    SettingsPageState settings_page;
    std::optional<PendingDialog> dialog;  // one at a time
    std::vector<Toast> toasts;
    std::string status;
    uint8_t language = 0;  // 0 Chinese, 1 English; never saved
    Tab tab = Tab::ToQpx;
    bool show_log = false;
    // Set during a frame by whatever animates (see request_repaint); cleared as each frame begins.
    bool repaint_requested = false;
    // Set when the user has closed the window (ui/closing.h): the program ends once its work is done.
    bool closing = false;
    // The step of the closing note's spinner as last drawn.
    uint32_t closing_spinner_step = 0;
    // The step of the viewer's turning marks as last drawn (a running load asks for a frame when the
    // step changes).
    uint32_t viewer_spinner_step = 0;
    // The compression log's record count as the top bar last drew it.
    uint64_t log_records_shown = 0;

    platform::Services services;
    // The runtime and the models found at start-up; shared with the enhancement worker.
    std::shared_ptr<Upscaler> upscaler;
    Workers workers;
    // The top bar's record count, and the compression-log window's rows (held while it shows).
    CompressLogReader log_counter{CompressLogReader::Keep::Count};
    CompressLogReader log_view{CompressLogReader::Keep::Rows};

    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // Stops the workers: sets the batch's cancel flag, asks a running capture to cancel, cancels the
    // viewer's enhancement, joins all; a running Save HD is waited for, so its file is written.
    ~AppState();
};

// Turning marks that a frame draws only when they move (the closing note's, those of the viewer's loads)
// turn once a second in this many steps.
inline constexpr uint32_t kSpinnerSteps = 8;

// Their step at the services' clock; 0 without a clock.
uint32_t spinner_step(const AppState& state);

// The turn (0 to 1) of the viewer's turning marks at viewer_spinner_step.
inline float viewer_spinner_turn(const AppState& state) {
    return static_cast<float>(state.viewer_spinner_step) / kSpinnerSteps;
}

// Builds the state: settings (defaults when missing or unreadable), presets (empty when unreadable),
// the upscale models, and the command-line file, which opens in the viewer. Never fails.
std::unique_ptr<AppState> create_app_state(const std::optional<std::string>& file_path,
                                           const platform::Services& services);

// Saves the settings / presets of the state (keeping an unreadable file as .bak first).
Status save_state_settings(AppState& state);
Status save_state_presets(AppState& state);

// A failed save as show_file_error with "保存失败" / "Save failed"; nothing for a save that worked.
void report_save(AppState& state, const Status& saved);

// An error as the status line and an Error toast, both the same text.
void show_error(AppState& state, std::string text);

// An error about a file (file_error_texts): the status line shows "{what}: {error}" whole, the Error
// toast the file's name and the reason. error: a file operation's text, "<path>: <reason>".
void show_file_error(AppState& state, std::string_view what, std::string_view error);

// What is said of a converted file or a capture whose compression-log record could not be written
// (status, hover text, toast), with the append's error.
std::string log_failed_note(uint8_t language, std::string_view reason);

// Asks for the next frame at the full rate even without input (an animation in progress).
inline void request_repaint(AppState& state) { state.repaint_requested = true; }

// Bilingual text by the language flag.
inline const char* tr(uint8_t language, const char* zh, const char* en) {
    return language == 0 ? zh : en;
}

}  // namespace qpx::app

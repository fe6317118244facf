// AppState: everything the window shows and edits, built once before the first frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_row.h"
#include "app/channel.h"
#include "app/compress_log_count.h"
#include "app/convert_page.h"
#include "app/self_test.h"
#include "app/services.h"
#include "app/settings_dialog.h"
#include "app/settings_files.h"
#include "app/tab.h"
#include "qpx/codec.h"
#include "screenshot.h"
#include "toast.h"
#include "viewer.h"

namespace qpx::app {

// The worker threads of the application. Each is joined before it is replaced and when AppState
// goes; the flags are shared with the workers.
struct Workers {
    std::thread batch;
    std::thread capture;
    std::thread self_test;
    // Set from start_screenshot until the capture worker's last statement.
    std::shared_ptr<std::atomic<bool>> capture_running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> capture_cancel = std::make_shared<std::atomic<bool>>(false);
};

// Joins t if it was started (a finished thread returns at once).
void join_worker(std::thread& t);

struct AppState {
    ViewerState viewer;
    std::optional<Receiver<BatchMsg>> batch_rx;
    std::optional<Receiver<ScreenshotMsg>> screenshot_rx;
    std::optional<Receiver<DiagMsg>> diag_rx;
    AppSettings settings;
    std::vector<Toast> toasts;
    std::vector<std::filesystem::path> input_files;
    std::string custom_output_dir;
    std::vector<StrategyPreset> presets;
    std::string preset_name_input;
    std::vector<BatchRow> batch_rows;
    std::string status;
    std::vector<DiagResult> diag_results;
    std::vector<std::string> diag_log;
    SettingsDialog settings_dialog;
    platform::MonotonicTime last_hotkey;
    std::shared_ptr<std::atomic<bool>> batch_cancel;
    uint64_t batch_ok = 0;
    uint64_t batch_failed = 0;
    uint64_t batch_total = 0;
    float batch_progress = 0.0f;
    EncodePreset convert_mode = EncodePreset::balanced();
    uint8_t language = 0;  // 0 Chinese, 1 English; never saved
    bool same_as_source = true;
    bool use_rans = false;
    bool add_suffix = false;
    bool show_batch_summary = false;
    bool show_settings = false;
    bool converting = false;
    bool diag_running = false;
    bool show_log = false;
    Tab tab = Tab::ToQpx;
    uint8_t dct_quality = 80;
    bool custom_strategy = false;
    uint8_t delta_lv = 3;
    uint8_t raw_lv = 0;
    bool screenshot_requested = false;

    // ---- shell bookkeeping ----
    Services services;
    Workers workers;
    // A capture whose save failed: the save dialog is offered again until it is saved or cancelled.
    std::optional<EncodedScreenshot> pending_capture;
    // Set when the file on disk failed the strict read: the next save keeps it as NAME.bak first.
    bool settings_backup_pending = false;
    bool presets_backup_pending = false;
    LogRecordCounter log_counter;

    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // Stops the workers: sets the batch's cancel flag, asks a running capture to cancel, joins all.
    ~AppState();
};

// Builds the state: settings (defaults when missing or unreadable), presets (empty when unreadable),
// the upscale models, and the command-line file, which opens in the viewer. Never fails.
std::unique_ptr<AppState> create_app_state(const std::optional<std::string>& file_path, const Services& services);

// Looks for the upscale models in models_dir, test-loads the first file of each slot and stores the
// paths that loaded; reports on err.
void discover_upscale_models(const std::filesystem::path& models_dir, std::ostream& err);
void discover_upscale_models();

// Saves the settings / presets of the state (keeping an unreadable file as .bak first).
Status save_state_settings(AppState& state);
Status save_state_presets(AppState& state);

// A failed save as an Error toast "保存失败: {}" / "Save failed: {}" (the text names the path and the
// reason); nothing for a save that worked.
void report_save(AppState& state, const Status& saved);

// Bilingual text by the language flag.
inline const char* tr(uint8_t language, const char* zh, const char* en) { return language == 0 ? zh : en; }

}  // namespace qpx::app

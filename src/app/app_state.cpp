// AppState construction, model discovery and shutdown.
#include "app/app_state.h"

#include <iostream>
#include <system_error>

#include "app/app_dirs.h"
#include "app/file_io.h"
#include "app/utf8.h"
#include "qpx/strf.h"
#include "upscale.h"

namespace qpx::app {

// Builds the application state at start-up, finds the upscale models, saves settings and presets,
// and shuts the workers down. create_app_state loads the files first, then probes the models, and
// opens a command-line file last. A file that exists but cannot be loaded raises a pending-backup
// flag, which the save functions later pass on. join_worker skips threads that were never started
// or are already joined, so the destructor can call it on each worker.
void join_worker(std::thread& t) {
    if (t.joinable()) t.join();
}

// The flags are set before the first join, so that batch and capture can wind down together. No
// flag is set for the self test, so its join waits until it finishes. batch_cancel may be null;
// capture_cancel is created along with Workers.
AppState::~AppState() {
    if (batch_cancel) batch_cancel->store(true);
    workers.capture_cancel->store(true);
    join_worker(workers.batch);
    join_worker(workers.capture);
    join_worker(workers.self_test);
}

namespace {

// Whether the path's metadata can be read.
bool has_metadata(const std::filesystem::path& p) {
    // The error_code form reports failure without throwing. Links are followed, so a dangling link
    // counts as absent, while a directory counts as present.
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(p, ec);
    return !ec && std::filesystem::exists(st);
}

struct ModelSlot {
    const char* scale;                 // "2x" / "4x"
    std::vector<const char*> names;    // candidates in order
    LockedPath* target;
};

// The order of names is the preference, and the search ends at the first one present. If that file
// fails check_model, later names are not tried and the target keeps its value.
void discover_slot(const std::filesystem::path& dir, const ModelSlot& slot, std::ostream& err) {
    std::optional<std::string> found;
    for (const char* name : slot.names) {
        const std::string candidate = strf("{}/{}", path_text(dir), name);
        if (has_metadata(candidate)) {
            found = candidate;
            break;
        }
    }
    if (!found) {
        std::string tried;
        for (const char* name : slot.names) tried += (tried.empty() ? "" : " / ") + std::string(name);
        err << strf("[upscale] 未找到 {} 模型 (尝试: {})", slot.scale, tried) << '\n';
        return;
    }
    err << strf("[upscale] 找到 {} 模型: {}", slot.scale, *found) << '\n';
    if (std::optional<std::string> error = check_model(*found)) {
        err << strf("[upscale] {} 模型加载失败: {}", slot.scale, *error) << '\n';
        return;
    }
    slot.target->set(*found);
    err << strf("[upscale] {} 模型就绪 (ONNX Runtime, CPU)", slot.scale) << '\n';
}

}  // namespace

void discover_upscale_models(const std::filesystem::path& models_dir, std::ostream& err) {
    discover_slot(models_dir, {"2x", {"RGT_x2.onnx", "real-cugan-2x.onnx"}, &UPSCALE_MODEL_2X}, err);
    discover_slot(models_dir, {"4x", {"RGT_x4.onnx", "RGT_x3.onnx", "real-cugan-4x.onnx"}, &UPSCALE_MODEL_4X}, err);
    if (!has_2x_model() && !has_4x_model()) {
        err << "[upscale] 未找到任何 Real-CUGAN 模型文件\n";
        err << "[upscale] 请运行: python download_model.py\n";
    }
    err.flush();
}

// The relative path is resolved against the process's working directory.
void discover_upscale_models() { discover_upscale_models("models", std::cerr); }

std::unique_ptr<AppState> create_app_state(const std::optional<std::string>& file_path, const Services& services) {
    auto state = std::make_unique<AppState>();
    state->services = services;

    // Settings: defaults when the file is missing; defaults (and keep the file for a .bak) when it
    // cannot be used.
    const std::filesystem::path settings_file = settings_path();
    state->settings = default_settings();
    // A missing file just leaves the defaults; only one that is present but fails to load sets the
    // backup flag.
    if (has_metadata(settings_file)) {
        if (Result<AppSettings> loaded = load_settings(settings_file)) {
            state->settings = std::move(*loaded);
        } else {
            state->settings_backup_pending = true;
        }
    }
    // Must follow the loading above, so that the dialog starts from the settings in effect.
    state->settings_dialog = seed_settings_dialog(state->settings);

    const std::filesystem::path presets_file = strategies_path();
    if (Result<std::vector<StrategyPreset>> presets = load_strategies(presets_file)) {
        // Loading is tried first here, and the file's presence is looked at only after a failure,
        // to tell an unusable file from a missing one.
        state->presets = std::move(*presets);
    } else if (has_metadata(presets_file)) {
        state->presets_backup_pending = true;
    }

    state->last_hotkey = services.clock ? services.clock->now() : platform::MonotonicTime{};

    discover_upscale_models();

    if (file_path) {
        // The path is opened as given; only the status text goes through utf8_lossy.
        open_file(state->viewer, *file_path);
        state->status = strf("Opened: {}", utf8_lossy(*file_path));
        state->tab = Tab::Viewer;
    }
    return state;
}

Status save_state_settings(AppState& state) { return save_settings(state.settings, state.settings_backup_pending); }

Status save_state_presets(AppState& state) { return save_strategies(state.presets, state.presets_backup_pending); }

void report_save(AppState& state, const Status& saved) {
    if (saved) return;
    push_toast(state.toasts, strf(tr(state.language, "保存失败: {}", "Save failed: {}"), saved.error()),
               ToastKind::Error);
}

}  // namespace qpx::app

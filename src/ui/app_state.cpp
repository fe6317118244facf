// AppState construction and shutdown.
#include "ui/app_state.h"

#include <chrono>
#include <iostream>
#include <system_error>

#include "common/utf8.h"
#include "enhance/model_discovery.h"
#include "logic/app_dirs.h"
#include "logic/worker.h"
#include "platform/program_folder.h"
#include "qpx/strf.h"

namespace qpx::app {

// Builds the application's state, takes it down, and holds the small calls that save it, report
// errors and time the spinner. create_app_state fills settings, presets, the upscaler and the
// optional file in one pass; a settings or presets file that exists but cannot be loaded sets a
// backup flag, which the save calls later pass on. The destructor sends its stop signals before
// the first join, so batch and capture wind down side by side, and it joins while the members the
// workers may use still exist.
AppState::~AppState() {
    // Null by default, unlike capture_cancel, which is made together with Workers.
    if (converter.batch_cancel) converter.batch_cancel->store(true);
    workers.capture_cancel->store(true);
    viewer.enhancement.stop();
    join_worker(workers.batch);
    join_worker(workers.capture);
    // The self-test gets no stop signal here, so this join lasts as long as the test still runs.
    join_worker(workers.self_test);
}

namespace {

// Whether the path's metadata can be read.
bool has_metadata(const std::filesystem::path& p) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(p, ec);
    // A lookup that fails, for instance in a folder that denies access, counts as no file, so it
    // leaves the backup flags unset.
    return !ec && std::filesystem::exists(st);
}

}  // namespace

std::unique_ptr<AppState> create_app_state(const std::optional<std::string>& file_path,
                                           const platform::Services& services) {
    auto state = std::make_unique<AppState>();
    state->services = services;

    // Settings: defaults when the file is missing; defaults (and keep the file for a .bak) when it
    // cannot be used.
    SettingsPageState& page = state->settings_page;
    const std::filesystem::path settings_file = settings_path();
    // Set first, so that a missing or unusable file still leaves complete settings.
    page.settings = default_settings();
    if (has_metadata(settings_file)) {
        if (Result<AppSettings> loaded = load_settings(settings_file)) {
            page.settings = std::move(*loaded);
        } else {
            page.settings_backup_pending = true;
        }
    }
    // Seeded only after the load, otherwise the dialog would start from the defaults instead of
    // the user's values.
    page.settings_dialog = seed_settings_dialog(page.settings);

    const std::filesystem::path presets_file = strategies_path();
    // Here the load comes first and the existence test only sorts its failures: a missing file
    // leaves the list empty without a backup flag, an unusable one sets it.
    if (Result<std::vector<StrategyPreset>> presets = load_strategies(presets_file)) {
        state->converter.presets = std::move(*presets);
    } else if (has_metadata(presets_file)) {
        state->converter.presets_backup_pending = true;
    }

    state->capture.last_hotkey = services.clock ? services.clock->now() : platform::MonotonicTime{};

    state->upscaler =
        std::make_shared<Upscaler>(load_onnx_runtime(services.libraries, platform::program_folder()));
    discover_upscale_models(*state->upscaler, "models", std::cerr);

    // A picture opened now, before the first frame, knows the largest texture too.
    if (services.textures) state->viewer.max_texture_side = services.textures->max_texture_size();
    if (file_path) {
        open_file(state->viewer, *file_path);
        state->status = strf("Opened: {}", utf8_lossy(*file_path));
        state->tab = Tab::Viewer;
    }
    return state;
}

Status save_state_settings(AppState& state) {
    return save_settings(state.settings_page.settings, state.settings_page.settings_backup_pending);
}

Status save_state_presets(AppState& state) {
    return save_strategies(state.converter.presets, state.converter.presets_backup_pending);
}

void report_save(AppState& state, const Status& saved) {
    if (saved) return;
    show_file_error(state, tr(state.language, "保存失败", "Save failed"), saved.error());
}

uint32_t spinner_step(const AppState& state) {
    if (!state.services.clock) return 0;
    // 1000 / 8 = 125 ms a step: at 1300 ms, 1300 / 125 = 10 and 10 % 8 = 2.
    constexpr int64_t kStepMs = 1000 / kSpinnerSteps;
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(state.services.clock->now().time_since_epoch())
            .count();
    // A time before the clock's epoch is moved into the turn.
    const int64_t step = (ms / kStepMs) % kSpinnerSteps;
    // Division and remainder round towards zero, so -300 ms gives -2, which becomes 6.
    return static_cast<uint32_t>(step < 0 ? step + kSpinnerSteps : step);
}

void show_error(AppState& state, std::string text) {
    // text is empty after the move, so the toast takes its words from state.status.
    state.status = std::move(text);
    push_toast(state.toasts, state.status, ToastKind::Error);
}

std::string log_failed_note(uint8_t language, std::string_view reason) {
    return strf(tr(language, "已转换，日志写入失败: {}", "converted; the log could not be written: {}"),
                reason);
}

void show_file_error(AppState& state, std::string_view what, std::string_view error) {
    ErrorTexts texts = file_error_texts(what, error);
    state.status = std::move(texts.status);
    push_toast(state.toasts, std::move(texts.toast), ToastKind::Error);
}

}  // namespace qpx::app

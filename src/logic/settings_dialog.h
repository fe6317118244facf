// The settings window's model and its three actions (Save && Close, Cancel, Reset), apart from the
// drawing so they run without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "logic/settings_files.h"
#include "qpx/result.h"

namespace qpx::app {

enum class SettingsCategory : uint8_t { General = 0, Output = 1, View = 2, Advanced = 3 };

// Only default_output_dir, screenshot_shortcut and default_compression reach AppSettings (on Save);
// the other values live in the window alone.
struct SettingsDialog {
    std::string default_output_dir;
    std::string default_preset = "Balanced";
    std::string screenshot_shortcut = "Ctrl+Shift+S";
    uint64_t max_recent_files = 20;
    uint64_t parallel_threads = 4;
    bool window_open = false;
    bool dark_theme = true;
    uint8_t language = 0;
    bool auto_open_viewer = true;
    bool show_grid = false;
    bool show_fps = false;
    bool confirm_delete = true;
    SettingsCategory category = SettingsCategory::General;
    uint8_t default_compression = 75;
};

// The model at start: output folder, shortcut and compression from the settings.
SettingsDialog seed_settings_dialog(const AppSettings& settings);

// "Reset all settings": the reset values of every field except window_open. Settings are untouched.
void reset_settings_dialog(SettingsDialog& dialog);

// Writes the settings file; returns the error text of a failed write.
using SettingsSaver = std::function<Status(const AppSettings&)>;

// "Save && Close": copies the three values into settings, saves, and requests the close whether or
// not the save worked (the values stay in memory). Returns the save's status.
Status settings_save_and_close(const SettingsDialog& dialog, AppSettings& settings, bool& close_request,
                               const SettingsSaver& save);

// "Cancel": requests the close; the edits stay in the model.
inline void settings_cancel(bool& close_request) { close_request = true; }

}  // namespace qpx::app

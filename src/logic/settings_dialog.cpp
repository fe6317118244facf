// Settings window model and actions.
#include "logic/settings_dialog.h"

namespace qpx::app {

SettingsDialog seed_settings_dialog(const AppSettings& settings) {
    SettingsDialog d;
    d.default_output_dir = settings.output_dir;
    d.screenshot_shortcut = settings.screenshot_shortcut;
    d.default_compression = settings.compression_level;
    return d;
}

void reset_settings_dialog(SettingsDialog& dialog) {
    // Saved first, because the assignment below replaces the whole dialog and resetting must not
    // close or open the window.
    const bool open = dialog.window_open;
    dialog = SettingsDialog{};
    dialog.default_output_dir.clear();
    dialog.window_open = open;
}

Status settings_save_and_close(const SettingsDialog& dialog, AppSettings& settings, bool& close_request,
                               const SettingsSaver& save) {
    // The settings in memory take the new values before the save, and keep them if it fails.
    settings.output_dir = dialog.default_output_dir;
    settings.compression_level = dialog.default_compression;
    settings.screenshot_shortcut = dialog.screenshot_shortcut;
    Status status = save ? save(settings) : Status{};
    // Set whatever the save returned: the window closes, and the caller learns of a failure from
    // the status.
    close_request = true;
    return status;
}

}  // namespace qpx::app

// The settings window's body: a category list and one of four pages with Save && Close / Cancel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "logic/settings_dialog.h"

namespace qpx::app {

// What the body needs from outside, and what it reports back to the frame.
struct SettingsWindowIo {
    SettingsSaver save;                     // writes settings.json
    std::optional<std::string> save_error;  // set by a "Save && Close" whose write failed
    // Set by the Output page's Browse: the frame shows the folder dialog, whose answer becomes the
    // dialog's folder.
    bool pick_folder = false;
};

void show_settings_window(uint8_t language, SettingsDialog& dialog, AppSettings& settings, bool& close_request,
                          SettingsWindowIo& io);

// Pieces of the body.
void show_settings_categories(uint8_t language, SettingsCategory& category);
void show_settings_page(uint8_t language, SettingsDialog& dialog, AppSettings& settings, bool& close_request,
                        SettingsWindowIo& io);
void settings_buttons(uint8_t language, SettingsDialog& dialog, AppSettings& settings, bool& close_request,
                      SettingsWindowIo& io);
void shortcut_choices(std::string& screenshot_shortcut);
void shortcut_custom_row(std::string& screenshot_shortcut, uint8_t language);
void default_preset_choices(std::string& default_preset);
// The folder and its Browse button, which sets pick_folder.
void directory_row(const std::string& default_output_dir, uint8_t language, bool& pick_folder);

// True when the text is one of the shortcut list's entries (exact comparison).
bool is_listed_shortcut(std::string_view text);

}  // namespace qpx::app

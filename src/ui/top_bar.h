// The top panel (tab bar, capture button, log / version / language / settings group) and the status
// line at the bottom.
#pragma once

#include <cstdint>
#include <string>

namespace qpx::app {

struct AppState;

// Inner margin of the top and bottom panels.
inline constexpr float kPanelPadX = 8.0f;
inline constexpr float kPanelPadY = 4.0f;

// Height the top panel needs at the given outer width, for the panel layout of the frame.
float tab_bar_height(AppState& state, float width);

// The body of the top panel, drawn into the current window.
void show_tab_bar(AppState& state);

// The right-hand group: items from the right edge leftwards, ending at right_x, centred on centre_y.
void show_top_bar_right(uint8_t& language, bool& show_settings, bool& window_open, bool& show_log,
                        uint64_t log_records, float right_x, float centre_y);
float top_bar_right_width(uint8_t language, uint64_t log_records);

void show_status_bar(const std::string& status);
float status_bar_height();

}  // namespace qpx::app

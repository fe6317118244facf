// The per-frame update: dropped files, worker channels, hotkey, panels, windows and toasts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qpx::app {

struct AppState;

struct FrameInput {
    std::vector<std::filesystem::path> dropped_files;  // dropped on the window since the last frame
};

// One frame, between the toolkit's NewFrame and Render.
void update(AppState& state, const FrameInput& input);

// The steps of a frame that run without drawing (each tests its own condition).
void take_dropped_files(AppState& state, const std::vector<std::filesystem::path>& dropped);
void drain_screenshot_channel(AppState& state);  // includes offering a kept capture for saving again
void drain_diag_channel(AppState& state);
void drain_batch_channel(AppState& state);
void poll_screenshot_hotkey(AppState& state);

}  // namespace qpx::app

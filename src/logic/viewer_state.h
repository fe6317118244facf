// The image viewer's state and its opening of files. Stand-in until the viewer is built: the state
// carries the fields the shell uses and open_file records the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qpx::app {

enum class EnhanceMode : uint8_t { X2, X4 };
enum class Scene : uint8_t { Unknown };
enum class FitMode : uint8_t { FitWindow };

struct ViewerState {
    std::vector<std::string> folder_files;
    std::string info_text;
    std::optional<std::string> current_path;
    std::optional<std::string> pending_error;
    float zoom = 1.0f;
    float pan_x = 0.0f, pan_y = 0.0f;
    size_t folder_index = 0;
    uint32_t real_width = 0, real_height = 0;
    int rotation = 0;
    uint8_t language = 0;  // 0 Chinese, 1 English; the central panel copies the app's flag here
    bool full_requested = false;
    bool preview_reduced = false;
    bool ai_enabled = true;
    bool fullscreen = false;  // set and cleared by the viewer's own controls
    bool show_info = false;
    EnhanceMode enhance_mode = EnhanceMode::X4;
    Scene scene = Scene::Unknown;
    FitMode fit_mode = FitMode::FitWindow;
};

// Makes path the current file and loads it; failures are kept in the state, never returned.
void open_file(ViewerState& viewer, const std::string& path);

}  // namespace qpx::app

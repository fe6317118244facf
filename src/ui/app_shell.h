// The whole application as the window runner drives it: the font set, the style and AppState, with
// one call per hook of the runner (the entry point hands them on).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/services.h"
#include "ui/app_state.h"
#include "ui/fonts.h"

namespace qpx::app {

// The main window's title and window-class name, each with the version.
std::string main_window_title();
std::string main_window_class();

// The program's spacing of items and padding of frames.
void apply_program_style();

class AppShell {
public:
    // Installs the system's fonts and the program's style in io, gives the codec the memory the system
    // has left (it plans its encodes by it), has the codec's pool threads lower their priority as every
    // worker does (platform/threads.h), and builds the state (create_app_state) with the file of the
    // command line. The services must outlive the shell.
    AppShell(ImGuiIO& io, const platform::Services& services, const std::optional<std::string>& file_path);
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // One frame (frame_update.h's update) with the paths dropped on the window since the last one.
    void update(const std::vector<std::string>& dropped_paths);
    bool needs_redraw() const;
    bool idle_poll();
    // Between frames: adds the glyphs drawn texts asked for; true when the font atlas changed.
    bool between_frames() { return fonts_->update_atlas(io_); }
    // The user closed the window (closing.h).
    void close_requested();
    bool may_end() const;

    AppState& state() { return *state_; }

private:
    ImGuiIO& io_;
    std::unique_ptr<FontSet> fonts_;
    GlyphSourceAttachment glyphs_;
    std::unique_ptr<AppState> state_;
};

}  // namespace qpx::app

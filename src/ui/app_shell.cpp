// The application shell: fonts, style, the codec's memory source and pool threads, and the state.
#include "ui/app_shell.h"

#include <limits>

#include "image_files/memory_limits.h"
#include "logic/version.h"
#include "platform/threads.h"
#include "platform/system_fonts.h"
#include "qpx/codec.h"
#include "qpx/strf.h"
#include "ui/closing.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

// What the encoder plans with: the memory the system has left, 0 when it is not known.
uint64_t available_memory() {
    const uint64_t available = read_memory_budget().available_bytes;
    return available == std::numeric_limits<uint64_t>::max() ? 0 : available;
}

}  // namespace

std::string main_window_title() {
    return strf("QPX无损压缩 {}", kVersion);
}

std::string main_window_class() {
    return strf("QPX Format Converter {}", kVersion);
}

void apply_program_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.FramePadding = ImVec2(12.0f, 6.0f);
}

AppShell::AppShell(ImGuiIO& io, const platform::Services& services,
                   const std::optional<std::string>& file_path)
    : io_(io),
      fonts_(install_fonts(io, platform::latin_font_files(), platform::cjk_font_files(),
                           platform::symbol_font_files())),
      glyphs_(*fonts_) {
    apply_program_style();
    set_available_memory_source(available_memory);
    // The encoder's pool may be started from the window's thread: its threads lower themselves too.
    set_pool_thread_setup(platform::lower_thread_priority);
    state_ = create_app_state(file_path, services);
}

void AppShell::update(const std::vector<std::string>& dropped_paths) {
    FrameInput input;
    for (const std::string& p : dropped_paths) input.dropped_files.emplace_back(p);
    app::update(*state_, input);
}

bool AppShell::needs_redraw() const {
    return needs_next_frame(*state_);
}

bool AppShell::idle_poll() {
    return app::idle_poll(*state_);
}

void AppShell::close_requested() {
    begin_close(*state_);
}

bool AppShell::may_end() const {
    return app::may_end(*state_);
}

}  // namespace qpx::app

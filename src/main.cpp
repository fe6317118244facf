// QPX start-up: the command line, the main window, and the application creator.
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common/file_io.h"
#include "image_files/memory_limits.h"
#include "logic/version.h"
#include "platform/system_fonts.h"
#include "qpx/codec.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/fonts.h"
#include "ui/frame_update.h"
#include "x11/gui_runner.h"

namespace {

using namespace qpx;

// The application object the window drives: the font set and AppState, dropped when the window closes.
class QpxApp final : public platform::GuiApp {
public:
    QpxApp(ImGuiIO& io, std::unique_ptr<app::FontSet> fonts, std::unique_ptr<app::AppState> state)
        : io_(io), fonts_(std::move(fonts)), glyphs_(*fonts_), state_(std::move(state)) {}

    void update(const platform::FrameEvents& events) override {
        app::FrameInput input;
        for (const std::string& p : events.dropped_paths) input.dropped_files.emplace_back(p);
        app::update(*state_, input);
    }
    bool needs_redraw() override { return app::needs_next_frame(*state_); }
    bool idle_poll() override { return app::idle_poll(*state_); }
    bool between_frames() override { return fonts_->update_atlas(io_); }

private:
    ImGuiIO& io_;
    std::unique_ptr<app::FontSet> fonts_;
    app::GlyphSourceAttachment glyphs_;
    std::unique_ptr<app::AppState> state_;
};

std::unique_ptr<platform::GuiApp> create_app(ImGuiIO& io, const platform::Services& services,
                                             const std::optional<std::string>& file_path) {
    std::unique_ptr<app::FontSet> fonts = app::install_fonts(io, platform::latin_font_files(),
                                                             platform::cjk_font_files(), platform::symbol_font_files());
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.FramePadding = ImVec2(12.0f, 6.0f);
    return std::make_unique<QpxApp>(io, std::move(fonts), app::create_app_state(file_path, services));
}

}  // namespace

int main(int argc, char** argv) {
    qpx::app::ignore_file_size_signal();  // a file-size limit fails writes instead of killing the program
    std::optional<std::string> file_path;
    if (argc >= 2) file_path = argv[1];
    // The encoder plans how many candidates run side by side with the memory the system has left.
    qpx::set_available_memory_source([]() -> uint64_t {
        const uint64_t available = qpx::app::read_memory_budget().available_bytes;
        return available == std::numeric_limits<uint64_t>::max() ? 0 : available;  // 0: unknown
    });

    const qpx::platform::WindowOptions options{
        .title = qpx::strf("QPX无损压缩 {}", qpx::app::kVersion),
        .app_name = qpx::strf("QPX Format Converter {}", qpx::app::kVersion),
        .width = 1200,
        .height = 800,
        .min_width = 800,
        .min_height = 600,
    };
    const qpx::Status result =
        qpx::platform::run_main_window(options, [&](ImGuiIO& io, const qpx::platform::Services& services) {
            return create_app(io, services, file_path);
        });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

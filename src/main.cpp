// QPX start-up: the command line, the main window, and the application it drives.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ui/app_shell.h"
#include "x11/gui_runner.h"

namespace {

using namespace qpx;

// The application shell as the window runner's application.
class QpxApp final : public platform::GuiApp {
public:
    QpxApp(ImGuiIO& io, const platform::Services& services, const std::optional<std::string>& file_path)
        : shell_(io, services, file_path) {}

    // Of the frame's events only the dropped paths reach the shell; the other overrides pass
    // straight through.
    void update(const platform::FrameEvents& events) override { shell_.update(events.dropped_paths); }
    bool needs_redraw() override { return shell_.needs_redraw(); }
    bool idle_poll() override { return shell_.idle_poll(); }
    bool between_frames() override { return shell_.between_frames(); }
    void close_requested() override { shell_.close_requested(); }
    bool may_end() override { return shell_.may_end(); }

private:
    app::AppShell shell_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> file_path;
    // Only the first argument is read. Without one, file_path stays empty and the shell is built
    // with no path.
    if (argc >= 2) file_path = argv[1];
    const qpx::platform::WindowOptions options{
        .title = qpx::app::main_window_title(),
        .app_name = qpx::app::main_window_class(),
        .width = 1200,
        .height = 800,
        .min_width = 800,
        .min_height = 600,
    };
    // The application is built inside run_main_window, because its ImGuiIO and services come from
    // there. The lambda captures file_path by reference, which holds as long as main is waiting in
    // this call.
    const qpx::Status result =
        qpx::platform::run_main_window(options, [&](ImGuiIO& io, const qpx::platform::Services& services) {
            return std::make_unique<QpxApp>(io, services, file_path);
        });
    if (!result) {
        // A failed run is reported on stderr and through exit code 1.
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

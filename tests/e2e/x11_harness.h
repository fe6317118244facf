// Test-side X11 helpers for end-to-end runs of the program: finding its window, reading its title,
// size hints and pixels, dropping files on it with the XDND protocol, and asking it to close.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qpx::test {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // R, G, B per pixel, rows top to bottom
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

struct WindowInfo {
    unsigned long id = 0;
    std::string title;  // _NET_WM_NAME
    int x = 0, y = 0;   // position on the root window
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;  // from WM_NORMAL_HINTS (0 when absent)
};

class X11Session {
public:
    X11Session();  // connects to $DISPLAY
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;
    bool connected() const { return display_ != nullptr; }

    // The mapped top-level window of process pid, waiting up to timeout_ms for it.
    std::optional<WindowInfo> wait_for_window(pid_t pid, int timeout_ms);
    std::optional<WindowInfo> window_info(unsigned long id);

    // The window's pixels as shown on the screen.
    RgbImage grab(const WindowInfo& window);

    // Drops the files on the window at (x, y) (window coordinates) as an XDND source. Returns true
    // when the target accepted and finished the drop.
    bool drop_files(const WindowInfo& window, const std::vector<std::string>& paths, int x, int y);

    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void request_close(const WindowInfo& window);

private:
    void* display_ = nullptr;
};

bool write_png(const std::string& path, const RgbImage& image);

}  // namespace qpx::test

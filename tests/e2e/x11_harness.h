// Test-side X11 helpers for end-to-end runs of the program: starting it, finding its window, reading
// its title, size hints and pixels, clicking and dropping files on it, and asking it to close.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qpx::test {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // R, G, B per pixel, rows top to bottom
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// A rectangle of a window in window coordinates, from (x0, y0) up to but not including (x1, y1).
struct WindowRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The rectangle between two points with x and y (such as the toolkit's), cut to whole pixels.
template <class Point>
WindowRect rect_of(const Point& min, const Point& max) {
    return {int(min.x), int(min.y), int(max.x), int(max.y)};
}
template <class Point>
WindowRect rect_of(const std::pair<Point, Point>& r) {
    return rect_of(r.first, r.second);
}

// The number of pixels of `r` (cut to the picture) for which `test` holds; `test` gets R, G, B.
int count_pixels(const RgbImage& img, WindowRect r, const std::function<bool(const uint8_t*)>& test);
// Text and light strokes over the dark theme: some channel above 150.
bool ink(const uint8_t* p);

// A grab taken while waiting for a condition on the picture: the first that met it, or the last one
// taken before the deadline (what was shown instead, kept for the screenshot and the message).
struct PictureWait {
    bool met = false;
    RgbImage image;
    explicit operator bool() const { return met; }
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

    // The number of frames the program has shown in the window so far (its _QPX_FRAME_COUNT, written
    // when it runs with QPX_REPORT_FRAMES=1), or nothing before its first frame.
    std::optional<unsigned long> frame_count(const WindowInfo& window);
    // The number of polls the program has made while idle (its _QPX_IDLE_POLLS), or nothing before one.
    std::optional<unsigned long> idle_poll_count(const WindowInfo& window);
    // Waits until the window has shown more than `after` frames; the count, or nothing at the deadline.
    std::optional<unsigned long> wait_for_frame(const WindowInfo& window, unsigned long after, int timeout_ms);
    // Grabs the window every 20 ms until a grab passes `test` or timeout_ms has passed.
    PictureWait wait_for_picture(const WindowInfo& window, const std::function<bool(const RgbImage&)>& test,
                                 int timeout_ms);

    // A plain top-level window of the test's own (not mapped), and its destruction.
    unsigned long create_window();
    void destroy_window(unsigned long id);
    // A window's property `name` of type WINDOW set to `value`; the root window's set, read, or deleted.
    void set_window_property(unsigned long window, const std::string& name, unsigned long value);
    void set_root_window_property(const std::string& name, unsigned long value);
    std::optional<unsigned long> root_window_property(const std::string& name);
    void delete_root_window_property(const std::string& name);

    // Drops the files on the window at (x, y) (window coordinates) as an XDND source. Returns true
    // when the target accepted and finished the drop.
    bool drop_files(const WindowInfo& window, const std::vector<std::string>& paths, int x, int y);

    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void request_close(const WindowInfo& window);

    // Gives the keyboard focus to the root window, so that the window that had it loses it (as when a
    // window manager's user leaves it), or, with `root` false, back to the window under the pointer (as
    // the server starts without a window manager).
    void focus_root(bool root);
    // Sends _NET_WM_PING, as a window manager does to see whether the program still responds, and waits
    // up to timeout_ms for the answer (on the root window). True when it came.
    bool answers_ping(const WindowInfo& window, int timeout_ms);

private:
    void* display_ = nullptr;
};

bool write_png(const std::string& path, const RgbImage& image);
// Writes the picture as $QPX_ARTIFACT_DIR/name (the folder made if needed; the working folder when the
// variable is unset): a screenshot to look at after a run.
bool save_screenshot(const std::string& name, const RgbImage& image);

// Calls `condition` every poll_ms until it holds (true) or timeout_ms has passed (false).
bool wait_until(const std::function<bool()>& condition, int timeout_ms, int poll_ms = 20);

// Runs xdotool with these arguments (pointer and keyboard input, on $DISPLAY); true when it succeeded.
bool xdotool(std::vector<std::string> args);

// Clicks the middle of `r` with xdotool, the pointer resting until the pixels of `r` change (the item
// shows hovered) and the button held until they change again (pressed), so that each step lands in a
// frame of its own; the release is followed by two frames of the window's frame count (it runs with
// QPX_REPORT_FRAMES=1), unless asked to return at once. Fails naming the step that did not show within
// timeout_ms.
enum class AfterRelease { WaitForFrames, Return };
testing::AssertionResult click_seen(X11Session& x, const WindowInfo& w, WindowRect r, int timeout_ms,
                                    AfterRelease after = AfterRelease::WaitForFrames);
// Clicks the middle of `r` for items that show no hover (a card sensing clicks on its whole rectangle,
// a frameless button): each step (pointer over, button down, button up) is followed by two more frames
// of the window's frame count (it runs with QPX_REPORT_FRAMES=1), so each lands in a frame of its own.
// The pointer must not rest there already (its move brings the first frames). Fails naming the step
// after which no frames came within timeout_ms.
testing::AssertionResult click_paced(X11Session& x, const WindowInfo& w, WindowRect r, int timeout_ms);

// The program ($QPX_BINARY, else "qpx" on PATH) started in `cwd` with `args`, its standard error written
// to cwd/stderr.txt and, when `path_front` is given, that folder put before PATH (for stand-ins of the
// tools it starts, such as zenity). `wrapper` is a command line put before the program's (such as
// setpriv with its options). Killed when this ends while it still runs.
class ProgramRun {
  public:
    explicit ProgramRun(const std::filesystem::path& cwd, const std::vector<std::string>& args = {},
                        const std::filesystem::path& path_front = {},
                        const std::vector<std::string>& wrapper = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }  // -1 when it could not be started
    // Its standard error so far.
    std::string log() const;
    // Its exit status once it has ended, waiting up to timeout_ms for that: 128 + n when signal n ended
    // it, -1 when it still runs at the deadline (or never started).
    int exit_status(int timeout_ms);
    // True once it has ended with status 0, waiting up to timeout_ms for it to end.
    bool exited_cleanly(int timeout_ms) { return exit_status(timeout_ms) == 0; }

  private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

}  // namespace qpx::test

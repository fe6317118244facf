// A display connection of the X11 layer's own, and what the layer reads from a display. X errors on
// a connection are recorded for its user instead of ending the process (Xlib's default handler
// exits), and a server that goes away marks it lost instead of exiting. Each connection is used by
// one thread at a time.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "qpx/result.h"
#include "x11/pixel_format.h"
#include "x11/xlib.h"

namespace qpx::platform {

// The capture's text for a display connection that broke while in use.
inline constexpr const char* kConnectionLostText = "与显示服务器的连接已断开";

struct XFailure {
    int code = 0;      // the X error code; 0 for a lost connection
    std::string text;  // "BadAlloc (insufficient resources for operation), request 53.0", "X connection lost"
};

class XConnection {
public:
    // Connects to display_name ($DISPLAY when empty). Error "No screen" when no display answers.
    static Result<std::unique_ptr<XConnection>> open(const std::string& display_name);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display() const { return display_; }
    int screen() const { return DefaultScreen(display_); }
    Window root() const { return RootWindow(display_, screen()); }

    // True once the connection broke; Xlib calls on it then return at once without effect. Never call
    // XNextEvent on a lost connection (it crashes on an empty queue): poll XPending first. Destroy a
    // lost connection on the thread that used it (Xlib can block closing it from another thread).
    bool lost() const { return lost_.load(); }

    // Waits until the server has handled every request sent so far; then the first X error since the
    // last call, or the lost connection; nothing when all went well.
    std::optional<XFailure> sync_error();

    // Waits up to timeout_ms for input from the server or on extra_fd (-1 for none). Returns at once
    // when events are already queued. Also puts the error handlers back if another part of the
    // program replaced them (GLFW resets Xlib's handler after its own traps).
    void wait_for_input(int timeout_ms, int extra_fd = -1);

private:
    struct RecordedError {
        int code = 0, request = 0, minor = 0;
    };
    explicit XConnection(Display* display) : display_(display) {}
    friend struct ConnectionRegistry;

    Display* display_;
    std::atomic<bool> lost_{false};
    std::optional<RecordedError> first_error_;  // written by the error handler, under the registry lock
};

// The primary monitor's rectangle on the root window: RandR's primary monitor (or the primary output's
// CRTC on servers before RandR 1.5), limited to the root; the whole root when RandR names none.
struct MonitorRect {
    int x = 0, y = 0, width = 0, height = 0;
};
MonitorRect primary_monitor(Display* display);

// How image stores its pixels.
PixelLayout layout_of(const XImage& image);

}  // namespace qpx::platform

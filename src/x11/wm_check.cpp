// The stale window-manager check: Xlib on a connection of its own, closed before GLFW starts.
#include "x11/wm_check.h"

#include <optional>

#include "qpx/strf.h"
#include "x11/xlib.h"

namespace qpx::platform {
namespace {

// The last X error code seen while the check runs. Xlib's error handler takes no user argument, and it
// runs on the thread that waits for the failed request's reply: hence one slot per thread.
thread_local int g_last_error = 0;

int record_error(Display*, XErrorEvent* e) {
    g_last_error = e->error_code;
    return 0;
}

// The single window id stored in a window's _NET_SUPPORTING_WM_CHECK, or nothing (absent, wrong type,
// or the window does not exist).
std::optional<Window> wm_check_of(Display* d, Window w, Atom prop) {
    Atom type = kXNone;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    g_last_error = 0;
    const int status =
        XGetWindowProperty(d, w, prop, 0, 1, kXFalse, XA_WINDOW, &type, &format, &count, &after, &data);
    std::optional<Window> out;
    if (status == Success && g_last_error == 0 && data && type == XA_WINDOW && format == 32 && count == 1) {
        out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return out;
}

const char* error_name(int code) {
    switch (code) {
        case BadAccess: return "access refused";
        case BadWindow: return "no such window";
        case BadAtom: return "bad atom";
        default: return "X error";
    }
}

}  // namespace

Result<WmCheck> check_wm_property() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return WmCheck::NoDisplay;
    XErrorHandler previous = XSetErrorHandler(record_error);
    const Atom prop = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", kXFalse);
    const Window root = DefaultRootWindow(d);

    Result<WmCheck> result = WmCheck::Fine;
    XGrabServer(d);
    if (const std::optional<Window> named = wm_check_of(d, root, prop)) {
        // A live window manager's check window names itself; GLFW trips when it names nothing.
        if (!wm_check_of(d, *named, prop)) {
            g_last_error = 0;
            XDeleteProperty(d, root, prop);
            XSync(d, kXFalse);
            if (g_last_error != 0) {
                result = Error{strf("the root window's _NET_SUPPORTING_WM_CHECK names window 0x{:x}, which is "
                                    "gone (a window manager that stopped), and it cannot be removed ({})",
                                    static_cast<unsigned long>(*named), error_name(g_last_error))};
            } else {
                result = WmCheck::RemovedStale;
            }
        }
    }
    XUngrabServer(d);
    XSync(d, kXFalse);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return result;
}

}  // namespace qpx::platform

// X display connections with recorded errors, and the primary monitor.
#include "x11/connection.h"

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "qpx/strf.h"

namespace qpx::platform {

// Xlib's error handlers are process-wide C callbacks, so the connections they serve are too: every
// open connection is listed here, and errors on other displays go to the handler we replaced.
struct ConnectionRegistry {
    std::mutex mutex;
    std::vector<XConnection*> open;  // newest last; a display address can be reused after a close
    // Written under install_mutex but read by the error callbacks under mutex, so the two saved
    // handlers are atomic.
    std::atomic<XErrorHandler> previous{nullptr};
    std::atomic<XIOErrorHandler> previous_io{nullptr};
    std::mutex install_mutex;

    // The caller holds mutex. The newest entry wins because a connection stays listed until after
    // its display is closed. Another thread may by then have opened one at the same address, and
    // errors there belong to the newer one.
    XConnection* find(Display* d) {
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if ((*it)->display_ == d) return *it;
        }
        return nullptr;
    }

    static int on_error(Display* d, XErrorEvent* e);
    static int on_io_error(Display* d);
    static void on_io_exit(Display*, void* connection) {
        static_cast<XConnection*>(connection)->lost_.store(true);
    }
    void install();
    void add(XConnection* c) {
        std::lock_guard lock(mutex);
        open.push_back(c);
    }
    void remove(XConnection* c) {
        std::lock_guard lock(mutex);
        open.erase(std::find(open.begin(), open.end(), c));
    }
};

namespace {
ConnectionRegistry g_registry;
}

int ConnectionRegistry::on_error(Display* d, XErrorEvent* e) {
    XErrorHandler chain = nullptr;
    {
        std::lock_guard lock(g_registry.mutex);
        if (XConnection* c = g_registry.find(d)) {
            // Only the first error since the last sync_error() is kept; later ones are dropped
            // until that call empties the slot.
            if (!c->first_error_)
                c->first_error_ = XConnection::RecordedError{e->error_code, e->request_code, e->minor_code};
            return 0;
        }
        // The handler is copied under the lock but called after it is released, so a chained
        // handler that opens or closes a connection cannot deadlock on this mutex.
        chain = g_registry.previous.load();
    }
    return chain ? chain(d, e) : 0;
}

int ConnectionRegistry::on_io_error(Display* d) {
    XIOErrorHandler chain = nullptr;
    {
        std::lock_guard lock(g_registry.mutex);
        if (XConnection* c = g_registry.find(d)) {
            c->lost_.store(true);
            return 0;  // the connection's own exit handler then returns too, so the process lives on
        }
        chain = g_registry.previous_io.load();
    }
    return chain ? chain(d) : 0;
}

void ConnectionRegistry::install() {
    std::lock_guard lock(install_mutex);
    const XErrorHandler prev = XSetErrorHandler(on_error);
    // On a repeated install the handler replaced is our own. Storing it would make on_error chain
    // to itself without end, so the saved one is kept.
    if (prev != on_error) previous.store(prev);
    const XIOErrorHandler prev_io = XSetIOErrorHandler(on_io_error);
    if (prev_io != on_io_error) previous_io.store(prev_io);
}

Result<std::unique_ptr<XConnection>> XConnection::open(const std::string& display_name) {
    XInitThreads();  // implied by libX11 1.8 and later; earlier ones need it before connections are shared
    g_registry.install();
    Display* d = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!d) return Error{"No screen"};
    std::unique_ptr<XConnection> c(new XConnection(d));
    // Xlib keeps this raw pointer. It stays valid when the result is returned, since moving the
    // unique_ptr does not move the object.
    XSetIOErrorExitHandler(d, ConnectionRegistry::on_io_exit, c.get());
    g_registry.add(c.get());
    return c;
}

XConnection::~XConnection() {
    // Still listed while closing: errors that the close flushes out are recorded, not fatal.
    XCloseDisplay(display_);
    g_registry.remove(this);
}

std::optional<XFailure> XConnection::sync_error() {
    // XSync waits until the server has handled every request sent so far, so their errors have
    // reached on_error when it returns. Events stay queued. The round trip can itself discover a
    // broken connection, hence the second lost() test.
    if (!lost()) XSync(display_, kXFalse);
    if (lost()) return XFailure{0, "X connection lost"};
    std::optional<RecordedError> e;
    {
        std::lock_guard lock(g_registry.mutex);
        // Taking the error also clears it, so the next call reports only what failed after this
        // one.
        e = std::exchange(first_error_, std::nullopt);
    }
    if (!e) return std::nullopt;
    char text[160] = {};
    XGetErrorText(display_, e->code, text, sizeof text - 1);
    return XFailure{e->code, strf("{}, request {}.{}", text, e->request, e->minor)};
}

void XConnection::wait_for_input(int timeout_ms, int extra_fd) {
    g_registry.install();
    // Events Xlib has already read into its queue no longer show on the socket, so poll could
    // sleep although there is work. With an empty queue XPending also flushes the output buffer,
    // so waiting requests go out first.
    if (lost() || XPending(display_) > 0) return;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {extra_fd, POLLIN, 0}};
    // A negative extra_fd leaves the second entry out. The result is dropped: input, a timeout and
    // a signal look the same to the caller.
    poll(fds, extra_fd >= 0 ? 2 : 1, timeout_ms);
    g_registry.install();  // the wait can be long: another part of the program may have swapped them
}

MonitorRect primary_monitor(Display* d) {
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const MonitorRect whole{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor)) return whole;
    std::optional<MonitorRect> found;
    if (major > 1 || minor >= 5) {
        int count = 0;
        // RandR 1.5 lists monitors directly; kXTrue asks for active ones only.
        XRRMonitorInfo* monitors = XRRGetMonitors(d, root, kXTrue, &count);
        for (int i = 0; i < count; ++i) {
            if (monitors[i].primary) {
                found = MonitorRect{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
                break;
            }
        }
        if (monitors) XRRFreeMonitors(monitors);
    } else if (minor >= 3) {
        // RandR 1.3 and 1.4 know only a primary output, so its rectangle comes from the CRTC
        // driving it. Each lookup is skipped when the one before gave nothing, which leaves found
        // empty.
        const RROutput output = XRRGetOutputPrimary(d, root);
        XRRScreenResources* res = output ? XRRGetScreenResourcesCurrent(d, root) : nullptr;
        XRROutputInfo* info = res ? XRRGetOutputInfo(d, res, output) : nullptr;
        XRRCrtcInfo* crtc = info && info->crtc ? XRRGetCrtcInfo(d, res, info->crtc) : nullptr;
        if (crtc) found = MonitorRect{crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
        if (crtc) XRRFreeCrtcInfo(crtc);
        if (info) XRRFreeOutputInfo(info);
        if (res) XRRFreeScreenResources(res);
    }
    if (!found) return whole;
    // The monitor is clipped to the screen. One at x 1920, 1920 wide, on a screen 3000 wide gives
    // x0 = 1920, x1 = 3000 and a width of 1080. If nothing is left, the whole screen is returned.
    const int x0 = std::max(found->x, 0), y0 = std::max(found->y, 0);
    const int x1 = std::min(found->x + found->width, whole.width);
    const int y1 = std::min(found->y + found->height, whole.height);
    if (x1 <= x0 || y1 <= y0) return whole;
    return {x0, y0, x1 - x0, y1 - y0};
}

// Describes the pixel format without touching the pixels. Rows must be stepped by bytes_per_line,
// which can include padding beyond the width.
PixelLayout layout_of(const XImage& image) {
    return {static_cast<uint32_t>(image.bits_per_pixel), static_cast<uint32_t>(image.bytes_per_line),
            image.byte_order == MSBFirst, static_cast<uint32_t>(image.red_mask),
            static_cast<uint32_t>(image.green_mask), static_cast<uint32_t>(image.blue_mask)};
}

}  // namespace qpx::platform

// The capture overlay on X11: an override-redirect window over the primary monitor that holds the
// keyboard and pointer grabs and runs its own event loop until the user is done.
#include <chrono>
#include <thread>

#include "platform/overlay_model.h"
#include "qpx/strf.h"
#include "x11/connection.h"
#include "x11/overlay_painter.h"
#include "x11/x11_capture.h"

namespace qpx::platform {
namespace {

// The longest single wait for input, and so roughly how late an idle overlay notices the stop
// flag.
constexpr int kStopCheckMs = 100;
// Another client (a menu, a key still held by a passive grab) can hold a grab for a moment.
constexpr int kGrabAttempts = 50;
// 50 attempts with 20 ms between them give each device about one second, so grab() may block for
// about two.
constexpr std::chrono::milliseconds kGrabRetryPause{20};

// The window and grabs of one overlay, all released (and the window gone on the server) when it ends.
class OverlayWindow {
public:
    // Keeps only a reference: the connection must outlive the window.
    explicit OverlayWindow(XConnection& c) : c_(c) {}
    // Also cleans up after a create() or grab() that failed halfway, so each resource is released
    // only if it was obtained. The final sync makes the server carry out the queued requests
    // before the destructor returns.
    ~OverlayWindow() {
        Display* d = c_.display();
        if (pointer_grabbed_) XUngrabPointer(d, CurrentTime);
        if (keyboard_grabbed_) XUngrabKeyboard(d, CurrentTime);
        if (window_) XDestroyWindow(d, window_);
        for (Cursor cursor : {cross_, arrow_}) {
            if (cursor) XFreeCursor(d, cursor);
        }
        (void)c_.sync_error();
    }
    // A copy would release the same grabs, window and cursors a second time.
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    Window id() const { return window_; }

    // Maps the window over rect, above every other window. Error "截图窗口创建失败 (error {})".
    Status create(const MonitorRect& at, uint32_t width, uint32_t height) {
        Display* d = c_.display();
        cross_ = XCreateFontCursor(d, XC_crosshair);
        arrow_ = XCreateFontCursor(d, XC_left_ptr);
        XSetWindowAttributes a{};
        // The window manager neither places nor decorates such a window, nor gives it the focus,
        // so keys reach it through the keyboard grab.
        a.override_redirect = kXTrue;
        a.background_pixmap = kXNone;  // every paint covers the whole window
        // StructureNotifyMask brings the UnmapNotify and DestroyNotify on which handle() cancels.
        a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask;
        a.cursor = cross_;
        window_ = XCreateWindow(d, c_.root(), at.x, at.y, width, height, 0, CopyFromParent, InputOutput,
                                nullptr, CWOverrideRedirect | CWBackPixmap | CWEventMask | CWCursor, &a);
        XClassHint hint{const_cast<char*>("qpx-capture"), const_cast<char*>("QPX")};
        XSetClassHint(d, window_, &hint);
        XMapRaised(d, window_);
        // Xlib only queues the requests above, so a failure shows after this round trip. It also
        // has the window mapped before grab(), since the server refuses to grab for a window that
        // is not viewable.
        if (std::optional<XFailure> f = c_.sync_error()) {
            // A zero code stands for a lost connection, not for an X error.
            return Error{f->code ? strf("截图窗口创建失败 (error {})", f->code) : std::string(kConnectionLostText)};
        }
        return {};
    }

    // Takes the keyboard and the pointer for the window (mapped by now), retrying while another client
    // holds them. Errors: "按键抓取失败 (status {})", "鼠标抓取失败 (status {})".
    Status grab() {
        Display* d = c_.display();
        const auto attempt = [&](const auto& try_grab) {
            int status = GrabSuccess;
            for (int i = 0; i < kGrabAttempts; ++i) {
                status = try_grab();
                // Only these two statuses can pass by waiting; success or any other failure ends
                // the attempts at once.
                if (status != AlreadyGrabbed && status != GrabFrozen) break;
                std::this_thread::sleep_for(kGrabRetryPause);
            }
            return status;
        };
        const int keyboard = attempt(
            [&] { return XGrabKeyboard(d, window_, kXFalse, GrabModeAsync, GrabModeAsync, CurrentTime); });
        if (keyboard != GrabSuccess) return Error{strf("按键抓取失败 (status {})", keyboard)};
        // Set before the pointer is tried, so the destructor gives the keyboard back if the
        // pointer grab fails.
        keyboard_grabbed_ = true;
        const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        const int pointer = attempt([&] {
            // No cursor is given for the grab, so the window's own cursor shows and
            // show_cursor_for() can change it while the grab lasts.
            return XGrabPointer(d, window_, kXFalse, mask, GrabModeAsync, GrabModeAsync, kXNone, kXNone,
                                CurrentTime);
        });
        if (pointer != GrabSuccess) return Error{strf("鼠标抓取失败 (status {})", pointer)};
        pointer_grabbed_ = true;
        return {};
    }

    // Shows the arrow once an area is selected and the crosshair in every other phase. It is
    // called after each event, so `shown_` spares the server a request when nothing changes.
    void show_cursor_for(OverlayPhase phase) {
        const Cursor wanted = phase == OverlayPhase::Selected ? arrow_ : cross_;
        if (wanted == shown_) return;
        XDefineCursor(c_.display(), window_, wanted);
        shown_ = wanted;
    }

private:
    XConnection& c_;
    Window window_ = 0;
    Cursor cross_ = 0, arrow_ = 0, shown_ = 0;
    bool keyboard_grabbed_ = false, pointer_grabbed_ = false;
};

OverlayKey key_of(XKeyEvent& e) {
    // Index 0 is the key without modifiers, so Shift+Enter still counts as Enter.
    switch (XLookupKeysym(&e, 0)) {
        case XK_Return:
        case XK_KP_Enter: return OverlayKey::Enter;
        case XK_Escape: return OverlayKey::Escape;
        default: return OverlayKey::Other;
    }
}

// Feeds one event to the state; motion that more motion already follows is skipped.
OverlayStep handle(Display* d, XEvent& e, SelectionState& state) {
    switch (e.type) {
        case KeyPress: return on_key(state, key_of(e.xkey));
        case ButtonPress:
            // Other buttons give an empty step: no repaint and no end.
            return e.xbutton.button == Button1 ? on_left_press(state, e.xbutton.x, e.xbutton.y)
                                               : OverlayStep{};
        // The release passes no position on, so the selection ends where the last handled motion
        // left it.
        case ButtonRelease: return e.xbutton.button == Button1 ? on_left_release(state) : OverlayStep{};
        case MotionNotify: {
            XEvent next;
            // XPeekEvent blocks on an empty queue, hence the XPending test first. Only the
            // directly following event counts: of motion, motion, release, the first motion is
            // skipped and the second is applied before the release.
            if (XPending(d) > 0 && (XPeekEvent(d, &next), next.type == MotionNotify)) return {};
            return on_pointer_move(state, e.xmotion.x, e.xmotion.y);
        }
        // `count` is the number of Expose events still to follow, so a series of them asks for one
        // repaint, at its last.
        case Expose: return {e.xexpose.count == 0, std::nullopt};
        case UnmapNotify:
        case DestroyNotify: return OverlayStep::finish(OverlayAction::Cancel);  // taken away by someone else
        default: return {};
    }
}

// Runs one overlay at a time. Each run opens its own connection, painter and window and drops them
// when it returns, so only the display name and the busy flag last between runs.
class X11CaptureOverlay final : public CaptureOverlay {
public:
    explicit X11CaptureOverlay(std::string display_name) : display_name_(std::move(display_name)) {}

    Result<OverlayOutcome> run(const BgraBuffer& picture, const std::atomic<bool>& stop) override {
        // exchange returns the old value, so of two callers at once exactly one gets in and the
        // other is refused without waiting.
        if (busy_.exchange(true)) return Error{"截图已在进行中"};
        Result<OverlayOutcome> outcome = run_once(picture, stop);
        // Cleared only after run_once() has released its grabs and window, so the next run does
        // not compete with them.
        busy_.store(false);
        return outcome;
    }

private:
    Result<OverlayOutcome> run_once(const BgraBuffer& picture, const std::atomic<bool>& stop) {
        // The painter gets only a picture with exactly four bytes a pixel: 1920 x 1080 must come
        // with 8,294,400 bytes.
        const uint64_t w = picture.width, h = picture.height;
        // Window and pixmap sides are 16-bit in the X protocol.
        if (w == 0 || h == 0 || w > 32767 || h > 32767 || picture.pixels.size() != w * h * 4) {
            return Error{strf("截图画面无效 ({}x{})", w, h)};
        }
        // The order of the locals matters: they are destroyed in reverse, so the window and the
        // painter go while their connection is still open.
        Result<std::unique_ptr<XConnection>> connection = XConnection::open(display_name_);
        if (!connection) return connection.err();
        XConnection& c = **connection;
        Display* d = c.display();
        Result<std::unique_ptr<OverlayPainter>> painter = OverlayPainter::create(c, picture);
        if (!painter) return painter.err();
        OverlayWindow window(c);
        // The position comes from the primary monitor but the size from the picture, so one
        // picture pixel covers one window pixel.
        if (Status s = window.create(primary_monitor(d), picture.width, picture.height); !s) return s.err();
        if (Status s = window.grab(); !s) return s.err();

        SelectionState state = begin_selection(int32_t(w), int32_t(h));
        (*painter)->paint(window.id(), state);
        // Set while events are being drained and acted on only when the queue is empty, so a burst
        // of events costs one paint.
        bool dirty = false;
        std::optional<OverlayAction> end;
        while (!end) {
            // Checked on every round, so a steady stream of events cannot hold off a stop.
            if (stop.load()) {
                end = OverlayAction::Cancel;
                break;
            }
            if (c.lost()) return Error{kConnectionLostText};
            if (XPending(d) == 0) {
                if (dirty) {
                    (*painter)->paint(window.id(), state);
                    dirty = false;
                } else {
                    // Returns after kStopCheckMs even without input, so that the loop gets back to
                    // the stop flag.
                    c.wait_for_input(kStopCheckMs);
                }
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            const OverlayStep step = handle(d, e, state);
            // Accumulated, since a later event that needs no repaint must not cancel an earlier
            // one that did.
            dirty = dirty || step.repaint;
            end = step.end;
            window.show_cursor_for(state.phase);
        }
        // The loop is left only with `end` set; a lost connection has returned above. The
        // selection is handed over on a cancel too, so the caller has to look at the action.
        return OverlayOutcome{*end, take_selection(state)};
    }

    std::string display_name_;
    std::atomic<bool> busy_{false};
};

}  // namespace

// Connects to nothing yet: a display that cannot be opened is reported by run().
std::unique_ptr<CaptureOverlay> make_x11_capture_overlay(std::string display_name) {
    return std::make_unique<X11CaptureOverlay>(std::move(display_name));
}

}  // namespace qpx::platform

// X11 helpers for the end-to-end tests.
#include "x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Drives a program from outside and watches what it does. It is started as a child process, its
// window is found by process id, input goes in through xdotool or X client messages, and the
// results come back as screen pixels, window properties and the text of its stderr. The X calls of
// a session share the one connection it opens. Window positions are read once, when the window is
// found, and the grabs and clicks build on them. Waiting is done by polling with a deadline,
// mostly through wait_until.
extern char** environ;

namespace qpx::test {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// Xlib's default handler ends the process on a protocol error. With this one the failing call just
// reports failure, as when a window goes away between being listed and being queried.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Reads a property holding exactly one 32-bit item of type `want`. A missing property, another
// type or another count gives nullopt.
std::optional<unsigned long> cardinal_property(Display* d, Window w, Atom prop, Atom want = XA_CARDINAL) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, want, &type, &format, &count, &after, &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<unsigned long> v;
    // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading them as
    // uint32_t would not match the layout.
    if (format == 32 && count == 1) v = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return v;
}

std::string utf8_property(Display* d, Window w, Atom prop) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length 1024 counts units of 4 bytes, so at most 4096 bytes of text are read. A property
    // that is not set leaves the string empty.
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

// Percent-encodes a path for a file:// URI.
std::string file_uri(const std::string& path) {
    std::string uri = "file://";
    static const char* hex = "0123456789ABCDEF";
    // The unsigned type keeps bytes above 127 positive, both for isalnum and as an index into
    // `hex`. UTF-8 is encoded byte by byte: a space (0x20) becomes %20 and é (C3 A9) becomes
    // %C3%A9.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

}  // namespace

X11Session::X11Session() {
    display_ = XOpenDisplay(nullptr);
    // Xlib keeps one error handler for the whole process, so this also covers other connections
    // and stays in place after the session ends.
    if (display_) XSetErrorHandler(ignore_errors);
}

X11Session::~X11Session() {
    if (display_) XCloseDisplay(dpy(display_));
}

std::optional<WindowInfo> X11Session::window_info(unsigned long id) {
    Display* d = dpy(display_);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, id, &attrs)) return std::nullopt;
    WindowInfo info;
    info.id = id;
    Window child = 0;
    // The window's own attributes give a position relative to its parent. Grabs and clicks need
    // root coordinates, so the window's corner (0, 0) is translated to the root.
    XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &info.x, &info.y, &child);
    info.width = attrs.width;
    info.height = attrs.height;
    info.title = utf8_property(d, id, XInternAtom(d, "_NET_WM_NAME", False));
    XSizeHints hints;
    long supplied = 0;
    // The minimum size means something only when its flag is set; otherwise the values already in
    // `info` stay.
    if (XGetWMNormalHints(d, id, &hints, &supplied) && (hints.flags & PMinSize)) {
        info.min_width = hints.min_width;
        info.min_height = hints.min_height;
    }
    return info;
}

// Polls the root's direct children for a viewable window whose _NET_WM_PID is `pid`. A window that
// a window manager has put inside a frame is no longer a direct child and would not be found.
std::optional<WindowInfo> X11Session::wait_for_window(pid_t pid, int timeout_ms) {
    Display* d = dpy(display_);
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Window found = 0;
    auto mapped = [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
        for (unsigned int i = 0; i < n && found == 0; ++i) {
            XWindowAttributes attrs;
            // An empty optional never equals a number, so windows without the property are passed
            // over. IsViewable holds back a window that exists but is not mapped yet; the next
            // poll looks again.
            if (cardinal_property(d, children[i], pid_atom) == static_cast<unsigned long>(pid) &&
                XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
                found = children[i];
        }
        if (children) XFree(children);
        return found != 0;
    };
    // A short poll: start-up times are measured from this.
    if (!wait_until(mapped, timeout_ms, 5)) return std::nullopt;
    // Position and size are those of this moment. A window that moves or is resized later needs a
    // new WindowInfo.
    return window_info(found);
}

std::optional<unsigned long> X11Session::frame_count(const WindowInfo& window) {
    Display* d = dpy(display_);
    return cardinal_property(d, window.id, XInternAtom(d, "_QPX_FRAME_COUNT", False));
}

std::optional<unsigned long> X11Session::idle_poll_count(const WindowInfo& window) {
    Display* d = dpy(display_);
    return cardinal_property(d, window.id, XInternAtom(d, "_QPX_IDLE_POLLS", False));
}

// Waits for a count strictly above `after`: with 7, a count of 8 or more will do, so frames that
// pass between two polls do no harm.
std::optional<unsigned long> X11Session::wait_for_frame(const WindowInfo& window, unsigned long after,
                                                        int timeout_ms) {
    std::optional<unsigned long> n;
    wait_until([&] {
        n = frame_count(window);
        return n && *n > after;
    }, timeout_ms);
    // The wait may have ended at the deadline with an old count in `n`, so the count is tested
    // once more.
    return n && *n > after ? n : std::nullopt;
}

PictureWait X11Session::wait_for_picture(const WindowInfo& window,
                                         const std::function<bool(const RgbImage&)>& test, int timeout_ms) {
    PictureWait result;
    result.met = wait_until(
        [&] {
            // The last grab stays in the result even when the deadline passes, so the caller can
            // save it and report how far off it was. An empty grab is never handed to `test`.
            result.image = grab(window);
            return result.image.width != 0 && test(result.image);
        },
        timeout_ms);
    return result;
}

unsigned long X11Session::create_window() {
    Display* d = dpy(display_);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    // The window is never mapped here; its id is what the caller gets. XSync waits until the
    // server has handled the request, so another client can be told the id at once.
    XSync(d, False);
    return w;
}

void X11Session::destroy_window(unsigned long id) {
    Display* d = dpy(display_);
    XDestroyWindow(d, id);
    XSync(d, False);
}

void X11Session::set_window_property(unsigned long window, const std::string& name, unsigned long value) {
    Display* d = dpy(display_);
    // For format 32 Xlib expects an array of longs, which is why the address of an unsigned long
    // can be passed directly.
    XChangeProperty(d, window, XInternAtom(d, name.c_str(), False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(d, False);
}

void X11Session::set_root_window_property(const std::string& name, unsigned long value) {
    set_window_property(DefaultRootWindow(dpy(display_)), name, value);
}

std::optional<unsigned long> X11Session::root_window_property(const std::string& name) {
    Display* d = dpy(display_);
    // The type must be XA_WINDOW, as set_window_property writes it. With the default XA_CARDINAL
    // the server would return no items.
    return cardinal_property(d, DefaultRootWindow(d), XInternAtom(d, name.c_str(), False), XA_WINDOW);
}

void X11Session::delete_root_window_property(const std::string& name) {
    Display* d = dpy(display_);
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, name.c_str(), False));
    XSync(d, False);
}

// Reads the window's area from the root window, so whatever lies over the window is in the picture
// too. The area must be wholly on the screen: otherwise XGetImage fails, and the image returned
// has width 0.
RgbImage X11Session::grab(const WindowInfo& w) {
    Display* d = dpy(display_);
    RgbImage img;
    XImage* x = XGetImage(d, DefaultRootWindow(d), w.x, w.y, static_cast<unsigned>(w.width),
                          static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
    if (!x) return img;
    img.width = w.width;
    img.height = w.height;
    img.pixels.resize(size_t(w.width) * size_t(w.height) * 3);
    // Scales one channel to 0..255 whatever its depth. With mask 0xF800 the shift is 11 and max is
    // 31, so a value of 16 becomes 16 * 255 / 31 = 131 and 31 becomes 255. An empty mask must
    // return first, since the loop looks for a set bit.
    const auto channel = [](unsigned long pixel, unsigned long mask) -> uint8_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < w.height; ++y) {
        for (int xx = 0; xx < w.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            uint8_t* o = &img.pixels[(size_t(y) * size_t(w.width) + size_t(xx)) * 3];
            o[0] = channel(p, x->red_mask);
            o[1] = channel(p, x->green_mask);
            o[2] = channel(p, x->blue_mask);
        }
    }
    XDestroyImage(x);
    return img;
}

// Plays the source's side of an XDND drag: enter, position, wait for the status, drop, hand over
// the data, wait for finished. The point (x, y) is relative to the window. True means that the
// target accepted the drop and reported its end.
bool X11Session::drop_files(const WindowInfo& target_info, const std::vector<std::string>& paths, int x, int y) {
    Display* d = dpy(display_);
    const Window target = target_info.id;
    const Atom aware = XInternAtom(d, "XdndAware", False);
    const Atom enter = XInternAtom(d, "XdndEnter", False);
    const Atom position = XInternAtom(d, "XdndPosition", False);
    const Atom status = XInternAtom(d, "XdndStatus", False);
    const Atom drop = XInternAtom(d, "XdndDrop", False);
    const Atom finished = XInternAtom(d, "XdndFinished", False);
    const Atom leave = XInternAtom(d, "XdndLeave", False);
    const Atom action_copy = XInternAtom(d, "XdndActionCopy", False);
    const Atom selection = XInternAtom(d, "XdndSelection", False);
    const Atom uri_list = XInternAtom(d, "text/uri-list", False);

    const std::optional<unsigned long> version = [&]() -> std::optional<unsigned long> {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The first item of XdndAware is the protocol version the target supports. A window
        // without the property takes no drops, and nothing is sent to it.
        if (XGetWindowProperty(d, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success ||
            !data) {
            return std::nullopt;
        }
        unsigned long v = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
        return v;
    }();
    if (!version) return false;
    // Both sides must use a version they know, so the lower of the target's and 5 is announced.
    const long proto = static_cast<long>(std::min<unsigned long>(*version, 5));

    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, source, PropertyChangeMask);
    // The selection is owned before the first message goes out, because the target may ask for the
    // data as soon as it hears of the drag.
    XSetSelectionOwner(d, selection, source, CurrentTime);

    std::string payload;
    // In a text/uri-list each line ends with CR LF, the last one included. Two paths give two
    // lines.
    for (const std::string& p : paths) payload += file_uri(p) + "\r\n";

    const auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        // The first field names the source window. The target sends its status and finished
        // messages there.
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };

    const int root_x = target_info.x + x, root_y = target_info.y + y;
    // The version sits in the top byte: 5 gives 0x05000000. The lowest bit stays clear, which says
    // that the offered types are all in this message, here just one.
    send(enter, proto << 24, static_cast<long>(uri_list), 0, 0);
    // The pointer's root coordinates share one field, x in the upper 16 bits: (300, 200) is sent
    // as 300 * 65536 + 200 = 19661000.
    send(position, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime, static_cast<long>(action_copy));

    bool accepted = false, done = false, dropped = false, got_status = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // XPending does not block, so the deadline is looked at about every 10 ms even if the target
    // never answers.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == status) {
                got_status = true;
                // Bit 0 of the status tells whether the target would take a drop at this point. A
                // refusal is answered with leave and ends the exchange as a failure.
                accepted = (e.xclient.data.l[1] & 1) != 0;
                if (!accepted) {
                    send(leave, 0, 0, 0, 0);
                    done = true;
                } else if (!dropped) {
                    // A target may send more than one status; `dropped` keeps the drop from being
                    // sent twice.
                    send(drop, 0, CurrentTime, 0, 0);
                    dropped = true;
                }
            } else if (e.type == SelectionRequest) {
                XSelectionRequestEvent& req = e.xselectionrequest;
                XEvent reply;
                std::memset(&reply, 0, sizeof reply);
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = req.requestor;
                reply.xselection.selection = req.selection;
                reply.xselection.target = req.target;
                reply.xselection.time = req.time;
                // A property of None tells the requestor that the conversion was refused. It stays
                // so for every target type but text/uri-list.
                reply.xselection.property = None;
                if (req.target == uri_list) {
                    // The data has to be on the requestor's window before the notify is sent,
                    // since the requestor reads it when the notify arrives.
                    XChangeProperty(d, req.requestor, req.property, uri_list, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(payload.data()),
                                    static_cast<int>(payload.size()));
                    reply.xselection.property = req.property;
                }
                XSendEvent(d, req.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                // Before version 5 this message carries no result, so its arrival is enough. From
                // 5 on its second field must agree as well.
                done = true;
                // Some targets put a count rather than the flag bit here: any non-zero value accepts.
                accepted = accepted && (proto < 5 || e.xclient.data.l[1] != 0);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(d, source);
    XFlush(d);
    if (!(done && accepted && dropped)) {
        std::fprintf(stderr, "[xdnd] drop not completed: status %s, accepted %d, dropped %d, finished %d\n",
                     got_status ? "received" : "missing", accepted, dropped, done);
    }
    return done && accepted && dropped;
}

// Sends the message a window manager sends for its close button. The program decides how to end,
// so its exit code can then be checked with exit_status, unlike after the kill in the destructor.
void X11Session::request_close(const WindowInfo& w) {
    Display* d = dpy(display_);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w.id;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w.id, False, NoEventMask, &e);
    XFlush(d);
}

void X11Session::focus_root(bool root) {
    Display* d = dpy(display_);
    // With the focus on the root window, typed keys do not go to the program's window. PointerRoot
    // gives them to whichever window is under the pointer.
    XSetInputFocus(d, root ? DefaultRootWindow(d) : PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

bool X11Session::answers_ping(const WindowInfo& w, int timeout_ms) {
    Display* d = dpy(display_);
    const Window root = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // The answer is sent to the root window for its substructure's listeners (the window manager).
    XWindowAttributes root_attrs;
    XGetWindowAttributes(d, root, &root_attrs);
    // XSelectInput replaces this client's whole mask for the window, so the earlier bits are kept
    // here and put back at the end.
    XSelectInput(d, root, root_attrs.your_event_mask | SubstructureNotifyMask);
    // A format 32 message carries 32 bits per field and the receiver extends the sign. Keeping 31
    // bits makes the stamp come back equal to the long that was sent.
    const long stamp = static_cast<long>(
        std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1) & 0x7fffffff);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w.id;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(w.id);
    XSendEvent(d, w.id, False, NoEventMask, &e);
    XFlush(d);
    const bool answered = wait_until(
        [&] {
            XEvent r;
            while (XCheckTypedEvent(d, ClientMessage, &r)) {
                // The stamp tells this answer from a late one to an earlier ping. Other client
                // messages taken from the queue on the way are discarded.
                if (r.xclient.message_type == protocols && static_cast<Atom>(r.xclient.data.l[0]) == ping &&
                    r.xclient.data.l[1] == stamp) {
                    return true;
                }
            }
            return false;
        },
        timeout_ms, 5);
    XSelectInput(d, root, root_attrs.your_event_mask);
    XFlush(d);
    return answered;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. A condition that is slow itself is not interrupted and can
// overrun the deadline.
bool wait_until(const std::function<bool()>& condition, int timeout_ms, int poll_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

bool write_png(const std::string& path, const RgbImage& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error in any later call by jumping back here with a non-zero value, so
    // this branch also cleans up after a failed header or row. An image of width 0 ends here, as
    // libpng refuses such a header.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

bool save_screenshot(const std::string& name, const RgbImage& image) {
    const char* dir = std::getenv("QPX_ARTIFACT_DIR");
    const std::filesystem::path folder = dir ? dir : ".";
    // A folder that cannot be made shows up as a failed open in write_png, so its error is not
    // looked at here.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return write_png((folder / name).string(), image);
}

// Counts in window coordinates, with x1 and y1 outside the range: 10 to 20 covers ten columns.
// Parts of the rectangle beyond the image are cut off, not treated as an error.
int count_pixels(const RgbImage& img, WindowRect r, const std::function<bool(const uint8_t*)>& test) {
    int n = 0;
    for (int y = std::max(0, r.y0); y < std::min(img.height, r.y1); ++y) {
        for (int x = std::max(0, r.x0); x < std::min(img.width, r.x1); ++x) n += test(img.at(x, y));
    }
    return n;
}

bool ink(const uint8_t* p) {
    // The brightest channel decides, so pure red (255, 0, 0) counts as ink while a grey of 150
    // does not.
    return std::max({p[0], p[1], p[2]}) > 150;
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so that vector must not change from here until
    // the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Waiting for xdotool keeps successive steps in order. It does not mean that the program under
    // test has handled the input yet.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

bool same_in(const RgbImage& a, const RgbImage& b, WindowRect r) {
    // Images of different sizes count as different, whatever the rectangle holds.
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = std::max(0, r.y0); y < std::min(a.height, r.y1); ++y) {
        for (int x = std::max(0, r.x0); x < std::min(a.width, r.x1); ++x) {
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) return false;
        }
    }
    return true;
}

// Grabs the window until its pixels in r differ from `before`; false at the deadline.
bool changes(X11Session& x, const WindowInfo& w, const RgbImage& before, WindowRect r, int timeout_ms) {
    return wait_until([&] { return !same_in(x.grab(w), before, r); }, timeout_ms);
}

// Runs one xdotool step, then waits for two more frames than the window had shown before it: the
// first may have begun before the step arrived, the second began after it.
bool step_with_frames(X11Session& x, const WindowInfo& w, std::vector<std::string> step, int timeout_ms) {
    // The count is read before the step is sent. If it was 40, the wait ends at 42 or more; a
    // window without the counter starts from 0.
    const unsigned long before = x.frame_count(w).value_or(0);
    return xdotool(std::move(step)) && x.wait_for_frame(w, before + 1, timeout_ms);
}

}  // namespace

// Clicks the middle of `r` and takes each stage as seen when the pixels in `r` change. The item
// must therefore look different when hovered and again when pressed; click_paced does without
// that.
testing::AssertionResult click_seen(X11Session& x, const WindowInfo& w, WindowRect r, int timeout_ms,
                                    AfterRelease after) {
    // `r` is in window coordinates, xdotool wants the screen's: with the window at x = 100, a
    // rectangle from 20 to 60 is clicked at 140.
    const int cx = w.x + (r.x0 + r.x1) / 2, cy = w.y + (r.y0 + r.y1) / 2;
    RgbImage before = x.grab(w);
    if (!xdotool({"mousemove", std::to_string(cx), std::to_string(cy)})) {
        return testing::AssertionFailure() << "xdotool failed";
    }
    const bool hovered = changes(x, w, before, r, timeout_ms);
    // The hovered look becomes the new reference. Against the first grab, the hover alone would
    // already pass for a press.
    before = x.grab(w);
    xdotool({"mousedown", "1"});
    const bool pressed = changes(x, w, before, r, timeout_ms);
    // The release must be taken in a frame of its own before the caller's next input (a wheel turn
    // in the same frame would move the item away from the pointer and lose the click).
    const bool released = after == AfterRelease::WaitForFrames
                              ? step_with_frames(x, w, {"mouseup", "1"}, timeout_ms)
                              : xdotool({"mouseup", "1"});
    // Failures are reported only now, after the button has been let go, so that a failed click
    // does not leave it held down for the next step.
    if (!hovered) return testing::AssertionFailure() << "no hover shown";
    if (!pressed) return testing::AssertionFailure() << "no press shown";
    if (!released) return testing::AssertionFailure() << "no frames after the button went up";
    return testing::AssertionSuccess();
}

// Counts frames instead of comparing pixels, so it also suits items that look the same when
// hovered or pressed. The window must keep its frame counter and go on drawing after each step.
testing::AssertionResult click_paced(X11Session& x, const WindowInfo& w, WindowRect r, int timeout_ms) {
    const int cx = w.x + (r.x0 + r.x1) / 2, cy = w.y + (r.y0 + r.y1) / 2;
    if (!step_with_frames(x, w, {"mousemove", std::to_string(cx), std::to_string(cy)}, timeout_ms)) {
        return testing::AssertionFailure() << "no frames after the pointer moved";
    }
    const bool pressed = step_with_frames(x, w, {"mousedown", "1"}, timeout_ms);
    // The release is sent even when no frames followed the press, so the button does not stay
    // down.
    const bool released = step_with_frames(x, w, {"mouseup", "1"}, timeout_ms);
    if (!pressed) return testing::AssertionFailure() << "no frames after the button went down";
    if (!released) return testing::AssertionFailure() << "no frames after the button went up";
    return testing::AssertionSuccess();
}

ProgramRun::ProgramRun(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                       const std::filesystem::path& path_front, const std::vector<std::string>& wrapper)
    : log_(cwd / "stderr.txt") {
    const char* binary = std::getenv("QPX_BINARY");
    std::vector<std::string> argv_text = wrapper;
    argv_text.push_back(binary ? binary : "qpx");
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Pointers are taken once `argv_text` is complete; adding a string later could move the others
    // and leave the pointers dangling. `env_text` and `env` below follow the same order.
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        // The old PATH is left out when a new one is to be added, so that the child sees just one.
        // The test is for the start of the entry: a variable such as MYPATH stays.
        if (path_front.empty() || std::string_view(*e).rfind("PATH=", 0) != 0) env_text.emplace_back(*e);
    }
    if (!path_front.empty()) {
        const char* path = std::getenv("PATH");
        // The given folder comes first, so a program placed there is found before the system's one
        // of the same name.
        env_text.push_back("PATH=" + path_front.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child alone; the test's own working folder stays as it
    // is.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Looked up on the test's PATH when the name has no slash (the wrapper, or "qpx").
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ProgramRun::~ProgramRun() {
    // No process is left to end when the spawn failed or exit_status has already collected it.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // A killed child stays as a zombie until it is waited for.
    waitpid(pid_, nullptr, 0);
}

std::string ProgramRun::log() const {
    // The file is read afresh on each call while the child may still be writing, so a caller can
    // poll for a line. A file that cannot be opened gives an empty text.
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns -1 when there is no child to wait for or it is still running at the deadline. In the
// latter case pid_ is kept, and the destructor ends the process.
int ProgramRun::exit_status(int timeout_ms) {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms)) return -1;
    // Once collected, the number may be given to another process, which the destructor must not
    // kill.
    pid_ = -1;
    // A death by signal is reported the way shells do it: SIGSEGV (11) gives 139, SIGKILL (9)
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qpx::test

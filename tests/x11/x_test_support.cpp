// Test-side X helpers.
#include "x_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// Paints a computed pattern on the root window and reads the screen back with plain Xlib calls,
// giving tests a second reading to hold a grab against. Painting and reading scale the channels in
// opposite directions by the masks, and pictures here are B, G, R, 255 throughout. Helpers that
// change the screen or its monitors end with XSync, so other connections see the result once they
// return. The process helpers start children through posix_spawnp and learn of their output or
// readiness over a pipe.
extern char** environ;

namespace qpx::test {
namespace {

// Xlib's default handler ends the process on a protocol error. With this one the failed call just
// returns, and the caller sees its result, such as a null image.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Widens a channel to 0..255, rounding to nearest through max / 2. Mask 0xF800 gives shift 11 and
// max 31, so a stored 12 becomes (3060 + 15) / 31 = 99. The mask must not be zero, as max is the
// divisor.
uint8_t scale_from(unsigned long pixel, unsigned long mask) {
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return static_cast<uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

// The opposite of scale_from: 100 under mask 0xF800 becomes (3100 + 127) / 255 = 12, shifted up by
// 11. With an 8-bit mask max is 255 and the value passes unchanged.
unsigned long scale_to(uint8_t v, unsigned long mask) {
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return ((v * max + 127) / 255) << shift;
}

}  // namespace

// The casts keep the low 8 bits: (300, 2) gives red 910, kept as 142, green 290 + 13 = 303, kept
// as 47, and blue 35 + 2 = 37. Red repeats every 256 columns; the x >> 8 term shifts green at each
// such step.
Rgb pattern_at(int x, int y) {
    return {static_cast<uint8_t>(x * 3 + y * 5), static_cast<uint8_t>((x ^ (y * 7)) + (x >> 8) * 13),
            static_cast<uint8_t>((x * y) / 17 + y)};
}

BgraBuffer pattern_picture(int x0, int y0, int w, int h) {
    BgraBuffer b{std::vector<uint8_t>(size_t(w) * h * 4), uint32_t(w), uint32_t(h)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = pattern_at(x0 + x, y0 + y);
            uint8_t* p = &b.pixels[(size_t(y) * w + x) * 4];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
        }
    }
    return b;
}

TestDisplay::TestDisplay(const std::string& name) : d_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
    // The handler holds for the whole process, so it also covers connections opened by the code
    // under test, and it stays after this object is gone.
    if (d_) XSetErrorHandler(ignore_errors);
}

TestDisplay::~TestDisplay() {
    if (d_) XCloseDisplay(d_);
}

int TestDisplay::width() const { return DisplayWidth(d_, DefaultScreen(d_)); }
int TestDisplay::height() const { return DisplayHeight(d_, DefaultScreen(d_)); }
int TestDisplay::depth() const { return DefaultDepth(d_, DefaultScreen(d_)); }

void TestDisplay::paint_pattern() {
    const int s = DefaultScreen(d_);
    const Window root = RootWindow(d_, s);
    Visual* visual = DefaultVisual(d_, s);
    const unsigned w = unsigned(width()), h = unsigned(height());
    XImage* image = XCreateImage(d_, visual, unsigned(depth()), ZPixmap, 0, nullptr, w, h, 32, 0);
    // Allocated after XCreateImage, which works out bytes_per_line from the width and the padding.
    // It must come from malloc, since XDestroyImage frees it together with the image.
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * h));
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const Rgb c = pattern_at(int(x), int(y));
            XPutPixel(image, int(x), int(y),
                      scale_to(c.r, visual->red_mask) | scale_to(c.g, visual->green_mask) |
                          scale_to(c.b, visual->blue_mask));
        }
    }
    const Pixmap pm = XCreatePixmap(d_, root, w, h, unsigned(depth()));
    GC gc = XCreateGC(d_, pm, 0, nullptr);
    XPutImage(d_, pm, gc, image, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(d_, root, pm);
    // Setting the background changes no pixel by itself; the clear draws it.
    XClearWindow(d_, root);
    XFreeGC(d_, gc);
    XFreePixmap(d_, pm);  // the root keeps its background
    XDestroyImage(image);
    XSync(d_, platform::kXFalse);
}

void TestDisplay::paint_black() {
    const Window root = DefaultRootWindow(d_);
    XSetWindowBackground(d_, root, BlackPixel(d_, DefaultScreen(d_)));
    XClearWindow(d_, root);
    XSync(d_, platform::kXFalse);
}

BgraBuffer TestDisplay::read_screen(int x0, int y0, int w, int h) {
    BgraBuffer b{std::vector<uint8_t>(size_t(w) * h * 4), uint32_t(w), uint32_t(h)};
    XImage* image =
        XGetImage(d_, DefaultRootWindow(d_), x0, y0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    // A rectangle reaching off the screen makes XGetImage fail. The picture is then empty, not w x
    // h, which pixel() recognises by its size.
    if (!image) return {};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* o = &b.pixels[(size_t(y) * w + x) * 4];
            o[0] = scale_from(p, image->blue_mask);
            o[1] = scale_from(p, image->green_mask);
            o[2] = scale_from(p, image->red_mask);
            o[3] = 255;
        }
    }
    XDestroyImage(image);
    return b;
}

Rgb TestDisplay::pixel(int x, int y) {
    const BgraBuffer b = read_screen(x, y, 1, 1);
    if (b.pixels.size() != 4) return {};
    return {b.pixels[2], b.pixels[1], b.pixels[0]};
}

std::optional<Window> TestDisplay::overlay_window() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        XClassHint hint{};
        XWindowAttributes attrs{};
        if (XGetClassHint(d_, children[i], &hint)) {
            // The instance name is compared, not the class. Both strings belong to the caller and
            // are freed whether or not the window matches.
            if (hint.res_name && std::strcmp(hint.res_name, "qpx-capture") == 0 &&
                XGetWindowAttributes(d_, children[i], &attrs) && attrs.map_state == IsViewable) {
                found = children[i];
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children) XFree(children);
    return found;
}

// Only AlreadyGrabbed on both counts; a refusal for another reason gives false. A grab held by
// this same connection would not be refused, and would be released here.
bool TestDisplay::input_grabbed_elsewhere() {
    const Window root = DefaultRootWindow(d_);
    const int keyboard =
        XGrabKeyboard(d_, root, platform::kXFalse, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(d_, CurrentTime);
    const int pointer = XGrabPointer(d_, root, platform::kXFalse, ButtonPressMask, GrabModeAsync,
                                     GrabModeAsync, platform::kXNone, platform::kXNone, CurrentTime);
    if (pointer == GrabSuccess) XUngrabPointer(d_, CurrentTime);
    XSync(d_, platform::kXFalse);
    return keyboard == AlreadyGrabbed && pointer == AlreadyGrabbed;
}

ScopedPrimaryMonitor::ScopedPrimaryMonitor(TestDisplay& display, int x, int y, int w, int h)
    : display_(display) {
    Display* d = display.display();
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    name_ = XInternAtom(d, "QPX-TEST-PRIMARY", platform::kXFalse);
    m->name = name_;
    m->primary = platform::kXTrue;
    m->automatic = platform::kXFalse;
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    // The physical size in millimetres: 800 pixels become 200 mm, roughly 100 dpi.
    m->mwidth = w / 4;
    m->mheight = h / 4;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
    XSync(d, platform::kXFalse);
}

// Uses the connection of the TestDisplay it was given, which must therefore outlive it.
ScopedPrimaryMonitor::~ScopedPrimaryMonitor() {
    XRRDeleteMonitor(display_.display(), DefaultRootWindow(display_.display()), name_);
    XSync(display_.display(), platform::kXFalse);
}

void save_artifact(const std::string& name, const BgraBuffer& picture) {
    const char* dir = std::getenv("QPX_ARTIFACT_DIR");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    // PPM wants R, G, B without alpha, so bytes 10, 20, 30, 255 are written as 30, 20, 10. An
    // incomplete last pixel is skipped.
    for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
        const char rgb[3] = {char(picture.pixels[i + 2]), char(picture.pixels[i + 1]),
                             char(picture.pixels[i])};
        out.write(rgb, 3);
    }
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the clock, so cond runs at least once even with a zero timeout, and once
        // more after the last sleep.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CommandResult run_command(const std::vector<std::string>& args) {
    CommandResult result;
    // argv needs writable strings, and its pointers lead into this copy, which must stay unchanged
    // until the spawn.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the read loop below would never meet the end of the
    // output. A background process that inherits the pipe keeps it open in the same way.
    close(out[1]);
    if (spawned == 0) {
        // Output is drained before waitpid: a child blocked on a full pipe would never end.
        uint8_t buf[65536];
        ssize_t n = 0;
        while ((n = read(out[0], buf, sizeof buf)) > 0) result.out.insert(result.out.end(), buf, buf + n);
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal gives -1, the same as a program that did not start.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    return result;
}

PrivateXServer::PrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    // With -displayfd the server picks a free display and writes its number and a newline to this
    // inherited descriptor once it is ready.
    std::vector<std::string> a = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                                  "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int devnull_fd = STDERR_FILENO;
    posix_spawn_file_actions_addopen(&actions, devnull_fd, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the server's side as the only writer, so if it dies early the read below ends and the
    // name stays empty.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

PrivateXServer::~PrivateXServer() { kill_now(); }

void PrivateXServer::kill_now() {
    // Makes a second call, such as the destructor's, do nothing. It also keeps -1 from kill, where
    // it would mean every process this one may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace qpx::test

// Test-side X helpers: a known pattern on the root window, the screen read back independently of the
// code under test, overlay and grab probes, external tools (xdotool, xclip) and a private X server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/pixel_buffers.h"
#include "platform/overlay_model.h"
#include "x11/xlib.h"

namespace qpx::test {

using platform::Rgb;

// The pattern's colour at root pixel (x, y): no two nearby pixels alike, no period on the screen.
Rgb pattern_at(int x, int y);

// The pattern over w x h pixels from (x, y), as a grab returns it (B, G, R, 255).
BgraBuffer pattern_picture(int x, int y, int w, int h);

class TestDisplay {
public:
    explicit TestDisplay(const std::string& name = {});  // $DISPLAY when empty
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    bool connected() const { return d_ != nullptr; }
    Display* display() const { return d_; }
    int width() const;
    int height() const;
    int depth() const;

    // Makes the pattern the root window's background and shows it (it stays while the server runs,
    // as the tests run it with -noreset).
    void paint_pattern();
    // The root window black again, for the tests that follow.
    void paint_black();

    // The screen's pixels as B, G, R, 255, read with XGetImage and XGetPixel and scaled by the
    // visual's masks: a reading that shares no code with the converters under test.
    BgraBuffer read_screen(int x, int y, int w, int h);
    Rgb pixel(int x, int y);

    // The capture overlay's window (its class is "qpx-capture"), when one is mapped.
    std::optional<Window> overlay_window();

    // True while another client holds both the keyboard and the pointer: our own grab attempts are
    // refused. A grab we do get is given back at once.
    bool input_grabbed_elsewhere();

private:
    Display* d_ = nullptr;
};

// A virtual monitor marked primary, removed again when this ends.
class ScopedPrimaryMonitor {
public:
    ScopedPrimaryMonitor(TestDisplay& display, int x, int y, int w, int h);
    ~ScopedPrimaryMonitor();

private:
    TestDisplay& display_;
    Atom name_ = 0;
};

// Writes picture as a binary PPM to $QPX_ARTIFACT_DIR/name, when that variable is set: a screenshot
// to look at after a run.
void save_artifact(const std::string& name, const BgraBuffer& picture);

// Checks cond until it holds or timeout passes; true when it held.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));

struct CommandResult {
    int exit_code = -1;
    std::vector<uint8_t> out;  // standard output
};
// Runs a program found on PATH with these arguments (no shell) and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

// An X server of the test's own (Xvfb on a free display), for tests that take it away.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& name() const { return name_; }  // ":N", empty when it did not start
    void kill_now();

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace qpx::test

// The frame-count property, written through GLFW's own X connection after the swap, so a reader sees
// it only once the frame's pixels have reached the server.
#include "x11/frame_report.h"

#include "x11/xlib.h"
// After Xlib's own headers (through the wrapper), so their macros stay undone.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <cstdlib>
#include <cstring>

namespace qpx::platform {

FrameReport::FrameReport(GLFWwindow* window) {
    const char* flag = std::getenv("QPX_REPORT_FRAMES");
    if (!flag || std::strcmp(flag, "1") != 0) return;
    Display* d = glfwGetX11Display();
    if (!d) return;
    window_ = window;
    frames_atom_ = XInternAtom(d, "_QPX_FRAME_COUNT", kXFalse);
    polls_atom_ = XInternAtom(d, "_QPX_IDLE_POLLS", kXFalse);
}

void FrameReport::frame_shown() {
    if (window_) publish(frames_atom_, ++frames_);
}

void FrameReport::idle_polled() {
    if (window_) publish(polls_atom_, ++polls_);
}

void FrameReport::publish(unsigned long atom, uint32_t count) {
    Display* d = glfwGetX11Display();
    const unsigned long value = count;  // format-32 properties are passed as longs
    XChangeProperty(d, glfwGetX11Window(window_), atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XFlush(d);
}

}  // namespace qpx::platform

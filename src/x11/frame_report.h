// The drawn-frame and idle-poll counts published on the main window, for tests that wait for a frame
// or for the window to be idle.
#pragma once

#include <cstdint>

struct GLFWwindow;

namespace qpx::platform {

// Active when QPX_REPORT_FRAMES=1: after each shown frame the window's _QPX_FRAME_COUNT property holds
// the number of frames shown so far, and after each idle poll _QPX_IDLE_POLLS the number of polls.
// Does nothing otherwise.
class FrameReport {
public:
    explicit FrameReport(GLFWwindow* window);
    // Call after the frame's buffer swap.
    void frame_shown();
    // Call after each poll made while no frame is drawn.
    void idle_polled();

private:
    void publish(unsigned long atom, uint32_t value);

    GLFWwindow* window_ = nullptr;  // null when inactive
    unsigned long frames_atom_ = 0, polls_atom_ = 0;
    uint32_t frames_ = 0, polls_ = 0;
};

}  // namespace qpx::platform

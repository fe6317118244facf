// The drawn-frame count published on the main window, for tests that wait for a frame.
#pragma once

#include <cstdint>

struct GLFWwindow;

namespace qpx::platform {

// Active when QPX_REPORT_FRAMES=1: after each shown frame the window's _QPX_FRAME_COUNT property holds
// the number of frames shown so far. Does nothing otherwise.
class FrameReport {
public:
    explicit FrameReport(GLFWwindow* window);
    // Call after the frame's buffer swap.
    void frame_shown();

private:
    GLFWwindow* window_ = nullptr;  // null when inactive
    unsigned long atom_ = 0;
    uint32_t frames_ = 0;
};

}  // namespace qpx::platform

// The root window's window-manager check property, made safe for GLFW before it starts.
#pragma once

#include <string>

#include "qpx/result.h"

namespace qpx::platform {

// What check_wm_property found.
enum class WmCheck {
    NoDisplay,    // no X display could be opened: GLFW will say so itself
    Fine,         // no property, or it names a live window manager's check window
    RemovedStale  // it named a window without the property (a window manager that is gone): removed
};

// Reads _NET_SUPPORTING_WM_CHECK on the root window and, when the window it names does not carry the
// property itself, deletes it from the root (under a server grab, so a window manager starting at the
// same moment cannot lose its own). GLFW 3.3 fails an assertion on such a stale property inside
// glfwInit. All X errors go to a handler of our own. Error: the stale property could not be removed.
Result<WmCheck> check_wm_property();

}  // namespace qpx::platform

// Keys the main window still believes held after another window held the keyboard grab (the capture
// overlay): released, so that GLFW's key table and the toolkit's match the keyboard again.
#pragma once

struct GLFWwindow;

namespace qpx::platform {

// For every key that GLFW holds down for window (glfwGetKey) while the X server's keymap
// (XQueryKeymap) has it up, sends the window a release of that key, and waits until the server has
// queued them on GLFW's connection: the next glfwPollEvents hands them to GLFW and its key callbacks.
// Keys that the server has down are left as GLFW has them. Call on the thread that runs the window.
// Returns the number of releases sent.
int release_keys_up_on_the_server(GLFWwindow* window);

}  // namespace qpx::platform

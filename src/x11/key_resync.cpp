// Key releases that another window's grab took from the main window, given back to it.
//
// While a client holds the keyboard grab, the releases of keys pressed in the main window go to that
// client, and GLFW ignores the focus events a grab causes (it releases its held keys only on a real
// focus loss). So its key table, what glfwGetKey reports ("the last state reported for the key"),
// keeps them down; a later press of such a key then comes to the key callback as GLFW_REPEAT, which
// the toolkit's backend does not count as a press. GLFW has no call that sets its table: the only way
// in is a key event for the window. So each stale key gets a KeyRelease event sent to the window
// (XSendEvent with an empty mask goes to the window's creator, GLFW's own connection). GLFW handles
// it as any release: its table drops the key and its key callback (the window's key queue, which hands
// it to the toolkit's backend before a frame) reports GLFW_RELEASE, so the toolkit's table follows from
// the same event.
//
// Only releases are made. A key the server has down that GLFW has up was pressed while the grab was
// held (the Enter or Esc that ended the overlay): the window never saw it pressed, and a made-up
// press would act on it. A made-up focus loss would release everything, held keys included.
#include "x11/key_resync.h"

#include "x11/xlib.h"
// After Xlib's own headers (through the wrapper), so their macros stay undone.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <array>

namespace qpx::platform {

int release_keys_up_on_the_server(GLFWwindow* window) {
    Display* d = glfwGetX11Display();
    if (!d || !window) return 0;
    std::array<char, 32> keymap{};  // one bit per key code, 0 to 255
    XQueryKeymap(d, keymap.data());
    const Window target = glfwGetX11Window(window);
    int sent = 0;
    for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST; ++key) {
        if (glfwGetKey(window, key) != GLFW_PRESS) continue;
        // On X11 a GLFW scancode is the key code; key codes run from 8 to 255.
        const int code = glfwGetKeyScancode(key);
        if (code < 8 || code > 255) continue;
        if (keymap[size_t(code) / 8] & (1 << (code % 8))) continue;
        XEvent e{};
        e.xkey.type = KeyRelease;
        e.xkey.display = d;
        e.xkey.window = target;
        e.xkey.root = DefaultRootWindow(d);
        e.xkey.subwindow = kXNone;
        e.xkey.time = CurrentTime;
        e.xkey.same_screen = kXTrue;
        e.xkey.keycode = unsigned(code);
        XSendEvent(d, target, kXFalse, NoEventMask, &e);
        ++sent;
    }
    // The server has sent the events back once it answered: they wait in the connection's queue.
    if (sent > 0) XSync(d, kXFalse);
    return sent;
}

}  // namespace qpx::platform

// The X11 implementations of the capture's platform interfaces: screen grab, capture overlay and
// clipboard. display_name is the X display to use ($DISPLAY when empty).
#pragma once

#include <memory>
#include <string>

#include "platform/capture_overlay.h"
#include "platform/clipboard.h"
#include "platform/screen_grab.h"

namespace qpx::platform {

// Each grab opens a connection of its own: callable from any thread.
std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(std::string display_name = {});

// Each run opens a connection of its own and draws with Xlib and Xft on the calling thread.
std::unique_ptr<CaptureOverlay> make_x11_capture_overlay(std::string display_name = {});

// The CLIPBOARD selection's owner. Its thread (named "qpx-clipboard") and connection start with the
// first offer (and again after the display was lost), at the offering thread's priority, and end when
// the object is destroyed, which waits for no maker: one still running is left to end on its own.
std::unique_ptr<Clipboard> make_x11_clipboard(std::string display_name = {});

}  // namespace qpx::platform

// The one way into Xlib for the X11 layer: the X headers we use, then the macros of theirs that clash
// with our names undone (Status is qpx::Status here; Bool, True, False and None are spelled below).
#pragma once

#include <X11/Xlib.h>
// Xlib first: the headers below build on its types.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#undef Status
#undef Bool
#undef True
#undef False
#undef None

namespace qpx::platform {

inline constexpr int kXTrue = 1;
inline constexpr int kXFalse = 0;
inline constexpr unsigned long kXNone = 0;  // no window, atom, pixmap or cursor

}  // namespace qpx::platform

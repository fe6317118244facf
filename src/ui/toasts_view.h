// Drawing of the toasts (their bookkeeping is in logic/toast.h).
#pragma once

#include <imgui.h>

#include <vector>

#include "logic/toast.h"

namespace qpx::app {

// Draws every toast at the top right of the main viewport, above the floating windows.
// premultiplied_blend: see platform::Services (may be null).
void draw_toasts(const std::vector<Toast>& toasts, ImDrawCallback premultiplied_blend);

// The content of one card: icon and message, opaque white.
void show_toast_card(const Toast& toast, const char* icon, ImU32 text_color);

}  // namespace qpx::app

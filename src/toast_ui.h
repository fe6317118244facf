// Drawing of the toasts (their bookkeeping is in toast.h).
#pragma once

#include <vector>

#include <imgui.h>

#include "toast.h"

namespace qpx {

// Draws every toast at the top right of the main viewport, above the floating windows.
// premultiplied_blend: see app::Services (may be null).
void draw_toasts(const std::vector<Toast>& toasts, ImDrawCallback premultiplied_blend);

// The content of one card: icon and message, opaque white.
void show_toast_card(const Toast& toast, const char* icon, ImU32 text_color);

}  // namespace qpx

// Toast list bookkeeping (drawing is in ui/toasts_view.cpp).
#include "logic/toast.h"

#include <algorithm>

namespace qpx::app {

// Keeps the toast list short, ages it and works out how a card looks, without drawing. push_toast
// stores the kind's duration from toast_look in the toast, and retire_and_age_toasts and
// toast_alpha work from that copy and the age. Age advances by one step per call of
// retire_and_age_toasts, so it belongs once in each frame. file_error_texts stands apart and
// shortens file errors to fit a card.
ToastLook toast_look(ToastKind kind) {
    switch (kind) {
        case ToastKind::Info: return {"ℹ", 30, 80, 150, 3.0f};
        case ToastKind::Success: return {"✓", 30, 120, 50, 3.0f};
        case ToastKind::Warning: return {"⚠", 150, 120, 20, 4.0f};
        case ToastKind::Error: return {"✗", 150, 30, 30, 6.0f};
    }
    return {"ℹ", 30, 80, 150, 3.0f};
}

void push_toast(std::vector<Toast>& toasts, std::string message, ToastKind kind) {
    // Taken before the push, so a full list goes from five to six and back to five.
    const bool full = toasts.size() >= kMaxToasts;
    toasts.push_back(Toast{std::move(message), toast_look(kind).duration, 0.0f, 300.0f, kind});
    if (full) toasts.erase(toasts.begin());
}

void retire_and_age_toasts(std::vector<Toast>& toasts) {
    std::erase_if(toasts, [](const Toast& t) { return !(t.duration > t.age); });
    for (Toast& t : toasts) t.age += kToastAgeStep;
}

uint8_t toast_alpha(const Toast& t) {
    float fade = 1.0f;
    if (t.age < 0.3f) {
        fade = t.age / 0.3f;
    } else if (t.age > t.duration - 0.5f) {
        // An Info toast at age 2.75 has a fade of 0.5 and so an alpha of 100.
        fade = (t.duration - t.age) * 2.0f;
    }
    // Past its duration a toast's fade is negative; the clamp keeps the cast to uint8_t in range.
    const float alpha = std::clamp(fade * 200.0f, 0.0f, 255.0f);
    return static_cast<uint8_t>(alpha);
}

ErrorTexts file_error_texts(std::string_view what, std::string_view error) {
    ErrorTexts out;
    out.status = std::string(what) + ": " + std::string(error);
    out.toast = out.status;
    // The last separator is used, so a path may itself contain ": ".
    const size_t split = error.rfind(": ");
    if (split == std::string_view::npos) return out;
    const std::string_view path = error.substr(0, split);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return out;
    // The name, cut on character boundaries when long: its first and last characters around "…".
    const std::string_view name = path.substr(slash + 1);
    std::vector<size_t> starts;
    for (size_t i = 0; i < name.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
        if ((static_cast<uint8_t>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    std::string shown(name);
    if (starts.size() > kToastNameChars) {
        // With a limit of 40 this keeps 20 characters in front and 19 behind, the "…" being the
        // fortieth.
        const size_t keep = kToastNameChars - 1, head = (keep + 1) / 2, tail = keep - head;
        shown = std::string(name.substr(0, starts[head])) + "…" + std::string(name.substr(starts[starts.size() - tail]));
    }
    out.toast = std::string(what) + ": " + shown + ": " + std::string(error.substr(split + 2));
    return out;
}

}  // namespace qpx::app

// Toasts: short notifications stacked at the top right of the window, aged by frames.
//
// All timing is in frames: every frame retires the toasts whose age has reached their duration and
// adds 0.05 to the age of the others, in 32-bit floats (so an Info toast lasts 61 frames, a Warning
// 81 and an Error 120). At most five are kept; a sixth push drops the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qpx::app {

enum class ToastKind : uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

struct Toast {
    std::string message;
    float duration = 0.0f;  // in age units, by kind
    float age = 0.0f;       // 0 when pushed, +0.05 per frame
    float width = 300.0f;   // the card's minimum width, also used to place it
    ToastKind kind = ToastKind::Info;
};

struct ToastLook {
    const char* icon;  // one character
    uint8_t r, g, b;   // card colour
    float duration;
};

inline constexpr size_t kMaxToasts = 5;
inline constexpr float kToastAgeStep = 0.05f;

ToastLook toast_look(ToastKind kind);

// Appends a toast; drops the oldest when five were already listed.
void push_toast(std::vector<Toast>& toasts, std::string message, ToastKind kind);

// One frame's bookkeeping: retire the toasts whose duration is not greater than their age, then age
// the remaining ones by one step.
void retire_and_age_toasts(std::vector<Toast>& toasts);

// The card's fill alpha, 0 to 200: fades in over the first 0.3 of age, out over the last 0.5.
uint8_t toast_alpha(const Toast& toast);

// Top edge of the card at list index i, in points from the top of the window.
inline float toast_top(size_t i) { return 50.0f + 55.0f * static_cast<float>(i); }

// The two forms of an error about a file: the whole text for the status line, and a short one that a
// toast card can show whole.
struct ErrorTexts {
    std::string status;  // "{what}: {error}"
    std::string toast;   // "{what}: {file name}: {reason}"
};

// Longest file name a toast shows; a longer one keeps its start and end around "…".
inline constexpr size_t kToastNameChars = 40;

// what: the failed action ("保存失败"). error: a file operation's error text, "<path>: <reason>"
// (common/file_io.h): the path is what stands before the last ": " when it holds a '/'. Any other text
// is used as it stands in both forms.
ErrorTexts file_error_texts(std::string_view what, std::string_view error);

}  // namespace qpx::app

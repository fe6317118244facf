// The file dialog the window waits for beside its loop: one at a time. Frames keep coming while it is
// up (on input, and at once when it answers), the page is dimmed and takes no input, and its answer
// continues the step that asked for it, in the first frame after it came. The window's close gives
// the dialog up unanswered: the dialog closes and its step never runs. A dialog that could not be shown
// (its program missing or failing) says so as an error (dialog_failure_text) instead of answering.
#pragma once

#include "ui/app_state.h"

namespace qpx::app {

// Shows the question's dialog; `then` runs with its answer. A dialog that could not be shown is said
// (dialog_failure_text, as the status and an Error toast); `failed`, when given, runs after that, and
// `then` never does. Refused (false, nothing shown) while another dialog is up or the window closes.
bool ask_dialog(AppState& state, DialogQuestion question, DialogStep then, DialogFailedStep failed = {});

// Why a file dialog could not be shown, by the language:
//   not installed  "无法显示文件对话框: 未找到 {program}，请安装 {package} 软件包" /
//                  "No file dialog: {program} was not found; install the package {package}"
//   otherwise      "无法显示文件对话框: {program} 出错 ({reason})" /
//                  "No file dialog: {program} failed ({reason})"
std::string dialog_failure_text(uint8_t language, const platform::DialogFailure& failure);

// While a dialog is up, or its answer waits for the next frame.
inline bool dialog_up(const AppState& state) { return state.dialog.has_value(); }

// Outside frames too (the idle poll): true when the dialog's answer has come and waits for a frame.
bool dialog_answered(AppState& state);

// In the frame: once the dialog has answered, it is gone and its step runs. Closing: the dialog is
// given up.
void take_dialog_answer(AppState& state);

// While a dialog is up: the page dimmed by a cover in front of every window, which the pointer and the
// wheel reach instead of what lies below. (Keys the pages read themselves are left alone by them.)
void draw_dialog_cover(const AppState& state);

}  // namespace qpx::app

// The file dialog beside the window's loop: asking, taking the answer, and the cover over the page.
#include "ui/file_dialogs.h"

#include <utility>

#include "qpx/strf.h"
#include "ui/widgets.h"

namespace qpx::app {

bool ask_dialog(AppState& state, DialogQuestion question, DialogStep then, DialogFailedStep failed) {
    // On refusal the question and both steps are dropped unrun with the parameters, so the caller
    // learns of it only from the result.
    if (state.dialog || state.closing) return false;
    state.dialog.emplace(PendingDialog{std::move(question), std::move(then), std::move(failed)});
    state.dialog->question.answered();  // shows it now; an answer is taken in the next frame
    return true;
}

// True for a dialog that failed as well: take_dialog_answer reads failure() only once answered()
// holds.
bool dialog_answered(AppState& state) {
    return state.dialog && state.dialog->question.answered();
}

void take_dialog_answer(AppState& state) {
    if (!state.dialog) return;
    // Tested before answered(), so an answer already waiting is dropped too and neither step runs.
    if (state.closing) {
        state.dialog.reset();
        return;
    }
    if (!state.dialog->question.answered()) return;
    // Moved out and the slot emptied before a step runs: the step may call ask_dialog again, which
    // refuses while state.dialog is set.
    PendingDialog answered = std::move(*state.dialog);
    state.dialog.reset();
    if (const std::optional<platform::DialogFailure>& failure = answered.question.failure()) {
        show_error(state, dialog_failure_text(state.language, *failure));
        if (answered.failed) answered.failed(state);
        return;
    }
    if (answered.then) answered.then(state, answered.question.answer());
}

std::string dialog_failure_text(uint8_t language, const platform::DialogFailure& f) {
    if (f.not_installed) {
        return strf(tr(language, "无法显示文件对话框: 未找到 {}，请安装 {} 软件包",
                       "No file dialog: {} was not found; install the package {}"),
                    f.program, f.package);
    }
    return strf(tr(language, "无法显示文件对话框: {} 出错 ({})", "No file dialog: {} failed ({})"), f.program,
                f.reason);
}

// update calls this after take_dialog_answer, so the cover is gone in the frame that takes the
// answer, unless its step asked anew.
void draw_dialog_cover(const AppState& state) {
    if (!state.dialog) return;
    ui::begin_page_cover("##dialog_cover", 120);
    ui::end_page_cover();
}

}  // namespace qpx::app

// The file dialog beside the window's loop: asking, taking the answer, and the cover over the page.
#include "ui/file_dialogs.h"

#include <utility>

#include "ui/widgets.h"

namespace qpx::app {

bool ask_dialog(AppState& state, DialogQuestion question, DialogStep then) {
    if (state.dialog || state.closing) return false;
    state.dialog.emplace(PendingDialog{std::move(question), std::move(then)});
    state.dialog->question.answered();  // shows it now; an answer is taken in the next frame
    return true;
}

bool dialog_answered(AppState& state) {
    return state.dialog && state.dialog->question.answered();
}

void take_dialog_answer(AppState& state) {
    if (!state.dialog) return;
    if (state.closing) {
        state.dialog.reset();
        return;
    }
    if (!state.dialog->question.answered()) return;
    PendingDialog answered = std::move(*state.dialog);
    state.dialog.reset();
    if (answered.then) answered.then(state, answered.question.answer());
}

void draw_dialog_cover(const AppState& state) {
    if (!state.dialog) return;
    ui::begin_page_cover("##dialog_cover", 120);
    ui::end_page_cover();
}

}  // namespace qpx::app

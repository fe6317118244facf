// The close of the window: stopping, waiting, and the note.
#include "ui/closing.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Ends the program in steps once the user closes the window. begin_close raises `closing` and
// signals the work that need not finish; may_end then tells from the live state whether something
// still has to run, while closing_notes names the files being written. draw_closing_note paints
// those notes and stores the spinner step it drew, and closing_frame_due compares that stored step
// with the current one, so the two functions together limit drawing to one frame per step.
constexpr float kNoteFontSize = 16.0f;
constexpr float kNotePadding = 16.0f;
constexpr float kSpinnerRadius = 10.0f;
constexpr float kWindowMargin = 20.0f;  // kept free between the box and the window's edges

std::string saving_note(uint8_t language, const std::filesystem::path& file) {
    return strf(tr(language, "正在保存 {}，保存完成后关闭", "Saving {}; QPX closes when it is written"),
                path_text(file.filename()));
}

template <class T>
bool has_waiting(const std::optional<Receiver<T>>& rx) {
    // An empty optional, a job with no channel, counts as nothing waiting.
    return rx && rx->has_waiting();
}

}  // namespace

void begin_close(AppState& state) {
    if (state.closing) return;
    state.closing = true;
    state.dialog.reset();  // a file dialog still up closes unanswered; its step never runs
    // The batch's flag can be null, hence the test; the capture's flag below is used without one.
    // Setting that one with no capture running does no harm, since start_screenshot stores false
    // in it before each run.
    if (state.converter.batch_cancel) state.converter.batch_cancel->store(true);
    state.workers.capture_cancel->store(true);
    cancel_enhancement(state.viewer);
    state.viewer.loads.stop_all();
    // A copied region's stream and PNG are for pastes that will no longer come.
    if (state.services.clipboard) state.services.clipboard->stop_making();
}

bool may_end(const AppState& state) {
    // The capture worker gives its pass back only after its last message, so a busy gate covers
    // the overlay as well as the encode. Without a gate no capture can start, and none is waited
    // for.
    const bool capturing = state.services.capture_gate && state.services.capture_gate->busy();
    return !saving_hd(state.viewer) && !writing_capture(state.capture.write) && !state.converter.converting &&
           !state.diagnostics.diag_running && !capturing;
}

std::vector<std::string> closing_notes(const AppState& state) {
    std::vector<std::string> notes;
    if (!state.closing) return notes;
    if (saving_hd(state.viewer)) notes.push_back(saving_note(state.language, state.viewer.hd_save.target));
    if (writing_capture(state.capture.write))
        notes.push_back(saving_note(state.language, state.capture.write.target));
    const ConverterState& batch = state.converter;
    // A batch that is still decoding has no output path here and adds no note, yet `converting`
    // keeps may_end false: the page is then dimmed without a box.
    if (batch.converting && batch.batch_encoding)
        notes.push_back(saving_note(state.language, *batch.batch_encoding));
    return notes;
}

bool closing_frame_due(const AppState& state) {
    if (!state.closing) return false;
    if (has_waiting(state.converter.batch_rx) || has_waiting(state.viewer.hd_save.running) ||
        has_waiting(state.capture.write.running) || has_waiting(state.diagnostics.diag_rx))
        return true;
    // True from the moment the step moves on until draw_closing_note stores the new one. Without
    // notes nothing would store it, so the notes are checked first; otherwise every poll could ask
    // for a frame.
    return !closing_notes(state).empty() && spinner_step(state) != state.closing_spinner_step;
}

void draw_closing_note(AppState& state) {
    if (!state.closing) return;
    // In front of every window and covering them all, so none of them is hovered.
    if (ui::begin_page_cover("##closing", 150)) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const std::vector<std::string> notes = closing_notes(state);
        if (!notes.empty()) {
            ui::FontScope font(kNoteFontSize);
            const float spinner = 2.0f * kSpinnerRadius, gap = ImGui::GetStyle().ItemSpacing.x;
            // The room left for text once margins, padding, spinner and gap are taken off: in a
            // window 800 wide with a gap of 8 it is 800 - 72 - 20 - 8 = 700. A very narrow window
            // gives 0, not a negative width.
            const float widest =
                std::max(0.0f, vp->Size.x - 2.0f * (kWindowMargin + kNotePadding) - spinner - gap);
            float text_width = 0.0f;
            for (const std::string& note : notes) text_width = std::max(text_width, ui::text_size(note).x);
            text_width = std::min(text_width, widest);
            const float line = ImGui::GetTextLineHeightWithSpacing();
            // Each line's height includes the spacing after it, so the last one is taken off: two
            // lines of 20 with a spacing of 4 make 36.
            const float text_height =
                line * static_cast<float>(notes.size()) - ImGui::GetStyle().ItemSpacing.y;
            const ImVec2 size(spinner + gap + text_width + 2.0f * kNotePadding,
                              std::max(spinner, text_height) + 2.0f * kNotePadding);
            const ImVec2 centre = vp->GetCenter();
            // Rounded down so that the box starts on whole coordinates.
            const ImVec2 min(std::floor(centre.x - size.x * 0.5f), std::floor(centre.y - size.y * 0.5f));
            dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), ui::rgb(45, 45, 52), 8.0f);
            dl->AddRect(min, ImVec2(min.x + size.x, min.y + size.y), ui::rgb(80, 160, 255), 8.0f, 0, 1.5f);
            const float middle = min.y + size.y * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(min.x + kNotePadding, middle - kSpinnerRadius));
            // Stored only when a box is drawn; this is what makes closing_frame_due false again
            // until the next step.
            state.closing_spinner_step = spinner_step(state);
            ui::spinner_at(kSpinnerRadius, ui::rgb(0, 200, 255),
                           static_cast<float>(state.closing_spinner_step) / kSpinnerSteps);
            const float text_x = min.x + kNotePadding + spinner + gap;
            for (size_t i = 0; i < notes.size(); ++i) {
                // Each line is placed from the box's middle, so one note or several stay centred
                // beside the spinner.
                ImGui::SetCursorScreenPos(
                    ImVec2(text_x, middle - text_height * 0.5f + line * static_cast<float>(i)));
                ui::elided_label(notes[i], widest, ui::rgb(255, 255, 255));
            }
        }
    }
    // Runs whether or not begin_page_cover returned true.
    ui::end_page_cover();
}

}  // namespace qpx::app

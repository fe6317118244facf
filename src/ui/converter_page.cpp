// The To QPX page: its sections in order, the drop zone, and the requests applied after the widgets.
#include "ui/converter_page.h"

#include <algorithm>

#include "logic/app_dirs.h"
#include "logic/output_naming.h"
#include "logic/worker.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/converter_pieces.h"
#include "ui/converter_widgets.h"
#include "ui/file_dialogs.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

void section_heading(const char* text, float size) {
    ui::label_sized(text, size, ui::kStrongText);
}

// The Browse dialog's answer: every picked path not listed before joins the list, in the dialog's
// order (as a drop's files do); the toast counts every picked path.
void add_picked_files(AppState& state, const std::vector<std::string>& picked) {
    // An empty answer leaves the list as it is and shows no toast.
    if (picked.empty()) return;
    state.converter.input_files.add(std::vector<std::filesystem::path>(picked.begin(), picked.end()));
    push_toast(state.toasts, strf("Added {} files", picked.size()), ToastKind::Info);
}

// Called after each change to the preset list in apply_requests, so the saved presets follow the
// ones on the page.
void save_presets(AppState& state) {
    report_save(state, save_state_presets(state));
}

// The widgets only note what was clicked, and the changes to the lists happen here, after drawing,
// so no row disappears while the rows are being walked. Row numbers in `r` refer to the lists as
// they were drawn, which is why a removal comes before a clear.
void apply_requests(AppState& state, const ConverterRequests& r) {
    ConverterState& page = state.converter;
    if (r.remove_file) page.input_files.remove(*r.remove_file);
    if (r.clear_files) page.input_files.clear();
    // The press is stored in the page because the click it belongs to may complete in a later
    // frame. It comes before the run_clear test so that a press and click in one frame are judged
    // by the new time.
    if (r.run_clear_pressed && state.services.clock) page.run_clear_pressed_at = state.services.clock->now();
    if (r.run_clear && clear_press_accepted(page.run_clear_pressed_at, page.batch_ended_at))
        page.input_files.clear();
    // A second Cancel while the batch is already stopping does nothing. Relaxed order is enough,
    // since the flag hands no other data to the worker.
    if (r.cancel && page.batch_cancel && !batch_stopping(page)) {
        page.batch_cancel->store(true, std::memory_order_relaxed);
        state.status = batch_stopping_text(state.language, page);
    }
    // Ends the scroll request once Cancel's position was known this frame, as convert_page_ui has
    // scrolled by then, or when no batch runs. A start further down sets it again after this line,
    // so it lasts into the next frame.
    if (r.cancel_top || !page.converting) page.reveal_cancel = false;
    if (r.load_preset && *r.load_preset < page.presets.size()) {
        const StrategyPreset& p = page.presets[*r.load_preset];
        page.delta_lv = p.delta_lv;
        page.raw_lv = p.raw_lv;
        page.use_rans = p.use_rans;
        // start_batch_ui passes this switch to the codec together with the three values, so
        // loading a preset also turns it on.
        page.custom_strategy = true;
    }
    if (r.remove_preset && *r.remove_preset < page.presets.size()) {
        page.presets.erase(page.presets.begin() + static_cast<std::ptrdiff_t>(*r.remove_preset));
        save_presets(state);
    }
    if (r.save_preset && !page.preset_name_input.empty()) {
        // Saving under an existing name replaces that preset and moves it to the end: with A, B, C
        // listed, saving A leaves B, C, A. The name is cleared only after it has been copied into
        // the new entry.
        std::erase_if(page.presets,
                      [&](const StrategyPreset& p) { return p.name == page.preset_name_input; });
        page.presets.push_back({page.preset_name_input, page.delta_lv, page.raw_lv, page.use_rans});
        page.preset_name_input.clear();
        save_presets(state);
    }
    if (r.clear_presets) {
        page.presets.clear();
        save_presets(state);
    }
    // The dialogs and the batch start come last, with the state as the widgets left it. A dialog's
    // answer continues in a later frame.
    if (r.browse) {
        const platform::DialogRequest request{platform::DialogKind::OpenFiles,
                                              {{"Images", {"png", "jpg", "jpeg", "bmp", "webp"}}}};
        ask_dialog(state, DialogQuestion(state.services.dialogs, request), add_picked_files);
    }
    if (r.pick_folder) {
        ask_dialog(state, DialogQuestion(state.services.dialogs, {platform::DialogKind::PickFolder}),
                   [](AppState& s, const std::vector<std::string>& folder) {
                       // An empty answer keeps the folder chosen before. The handler takes the
                       // state as a parameter and captures nothing, as it runs after this call has
                       // returned.
                       if (!folder.empty()) s.converter.custom_output_dir = folder.front();
                   });
    }
    if (r.start) start_batch_ui(state);
}

}  // namespace

bool clear_press_accepted(std::optional<platform::MonotonicTime> pressed_at,
                          std::optional<platform::MonotonicTime> batch_ended_at) {
    // With a batch end known, a press time is required too. For an end at 10.0 s, presses at 9.8 s
    // and 10.3 s are refused, and one at 10.5 s is accepted because the limit itself counts.
    if (!batch_ended_at) return true;
    return pressed_at && *pressed_at - *batch_ended_at >= kClearGuardAfterBatch;
}

// Draws the box and reports a click on Browse; dropped files are not received here.
void drop_zone_ui(uint8_t language, float width, ConverterRequests& requests) {
    // The box holds its content: 20 points inside every edge, then the stated spaces and items.
    const float button_h = ui::styled_button_size("📂", {.font_size = 14.0f, .min_size = {140, 32}}).y;
    // With a button 32 high this gives 118, so the box is 158 high and the minimum of 130 does not
    // apply. The width is at least 400 even if the section offers less.
    const float content_h = 20 + 18 + 4 + 12 + 12 + button_h + 20;
    const ImVec2 size(std::max(width, 400.0f), std::max(130.0f, content_h + 40));
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    ImGui::InvisibleButton("##drop_zone", size);  // senses clicks; a click does nothing
    ImGui::SetItemAllowOverlap();                 // the Browse button inside it takes its own clicks
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, IM_COL32(40, 45, 55, 180), 12.0f);
    dl->AddRect(p0, p1, IM_COL32(80, 160, 255, 100), 12.0f, 0, 1.5f);
    // The content is placed by absolute positions inside the box, so the cursor below it is saved
    // here and restored at the end; otherwise the page would continue from the button.
    const ImVec2 after = ImGui::GetCursorScreenPos();

    const float left = p0.x + 20, right = p1.x - 20;
    // For a button of 32 the items start 40 below the top, at 62 comes the second line, at 86 the
    // button, and it ends at 118, leaving 40 below it as well.
    float y = p0.y + 20 + 20;
    // Sets the cursor for an item of width w, then moves y on by h, which includes the space after
    // the item. The caller must draw right after the call. An item wider than the room starts at
    // the left edge.
    const auto centred = [&](float w, float h) {
        ImGui::SetCursorScreenPos(ImVec2(left + std::max(0.0f, (right - left - w) * 0.5f), y));
        y += h;
    };
    const char* title = tr(language, "拖拽图片到此处", "Drop images here");
    const char* formats =
        tr(language, "支持 PNG / JPG / JPEG / BMP / WEBP", "Supports PNG / JPG / JPEG / BMP / WEBP");
    centred(ui::text_size(title, 18.0f).x, 18 + 4);
    ui::label_sized(title, 18.0f, ui::rgb(180, 180, 180));
    centred(ui::text_size(formats, 12.0f).x, 12 + 12);
    ui::label_sized(formats, 12.0f, ui::rgb(110, 110, 110));
    const char* browse = tr(language, "📂 浏览文件", "📂 Browse Files");
    const ui::ButtonLook look{
        .font_size = 14.0f, .fill = ui::rgb(50, 110, 200), .rounding = 6.0f, .min_size = {140, 32}};
    centred(ui::styled_button_size(browse, look).x, button_h);
    if (ui::styled_button(browse, look)) requests.browse = true;
    ImGui::SetCursorScreenPos(after);
}

void convert_page_ui(AppState& state) {
    ConverterState& page = state.converter;
    const uint8_t language = state.language;
    ConverterRequests requests;
    const float width = ImGui::GetContentRegionAvail().x;

    ui::gap(8);
    section_heading(tr(language, "📂 文件导入", "📂 Import Files"), 16.0f);
    ui::gap(4);
    {
        // The inner block closes the frame before the gap that follows, so that the gap falls
        // outside it.
        ui::FramedGroup frame(ui::section_look(width));
        drop_zone_ui(language, frame.content_width(), requests);
    }
    ui::gap(16);
    if (!page.input_files.empty()) {
        section_heading(tr(language, "已添加文件", "Added Files"), 15.0f);
        ui::gap(4);
        ui::FramedGroup frame(ui::section_look(width));
        file_list_ui(language, page, frame.content_width(), frame.content_right(), requests);
    }
    ui::gap(16);
    section_heading(tr(language, "转换设置", "Conversion Settings"), 15.0f);
    ui::gap(4);
    {
        ui::FramedGroup frame(ui::section_look(width));
        mode_cards_ui(language, page, frame.content_width(), requests);
    }
    // Tested after the cards are drawn, so clicking the DCT card shows its slider in the same
    // frame.
    if (page.convert_mode.tag == PresetTag::LossyDCT) {
        ui::gap(8);
        dct_quality_ui(language, page);
    }
    strategy_block_ui(language, page, requests);
    ui::gap(16);
    {
        ui::FramedGroup frame(ui::section_look(width));
        run_area_ui(language, page, requests);
    }
    ui::gap(16);
    if (page.reveal_cancel && requests.cancel_top) {
        // Once after Start: the progress is taller than the start row was, so at the page's end Cancel
        // would lie below the view. Scrolled as little as brings Cancel and the page's end into view.
        const float x = ImGui::GetCursorScreenPos().x;
        // The rectangle has no width, so just the vertical position matters. requests is new in
        // each frame, so cancel_top is where Cancel stands now.
        ImGui::ScrollToRect(ImGui::GetCurrentWindow(),
                            ImRect(x, *requests.cancel_top, x, ImGui::GetCursorScreenPos().y),
                            ImGuiScrollFlags_KeepVisibleEdgeY | ImGuiScrollFlags_NoScrollParent);
    }

    apply_requests(state, requests);
}

void start_batch_ui(AppState& state) {
    ConverterState& page = state.converter;
    if (page.input_files.empty()) return;
    BatchJob job;
    job.inputs = page.input_files.paths();
    job.output_dir = page.custom_output_dir;
    // For the DCT preset the quality is read from the slider's value at the start, not from the
    // copy inside convert_mode.
    job.preset = page.convert_mode.tag == PresetTag::LossyDCT ? EncodePreset::lossy_dct(page.dct_quality)
                                                              : page.convert_mode;
    job.same_as_source = page.same_as_source;
    job.add_suffix = page.add_suffix;
    job.log_path = compress_log_path();
    job.codec = page.batch_codec;

    // Stored before the worker starts, so the batch finds the values in place from its first file.
    codec_tuning().store(TuningValues{static_cast<uint8_t>(page.custom_strategy ? 1 : 0), page.delta_lv,
                                      page.raw_lv, static_cast<uint8_t>(page.use_rans ? 1 : 0)});
    page.batch_progress = 0.0f;
    page.batch_ok = page.batch_failed = 0;
    page.batch_rows.clear();
    page.show_batch_summary = false;
    page.batch_total = job.inputs.size();
    // No directory is kept when outputs go beside their sources, as there may be several.
    page.batch_output_dir = page.same_as_source ? std::nullopt : std::optional(page.custom_output_dir);
    page.batch_encoding.reset();
    state.status =
        strf(tr(state.language, "正在转换 {} 个文件...", "Converting {} files..."), job.inputs.size());

    // A previous batch has already sent its last message (Start shows only while none runs); should
    // it still be going, it is asked to stop and start_worker joins it.
    if (page.batch_cancel) page.batch_cancel->store(true);
    // Dropping the old receiver keeps messages of an earlier batch from being counted in this one.
    page.batch_rx.reset();
    // A new flag instead of clearing the old one: an earlier worker may still hold that, and
    // clearing it would take back the stop just asked for.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    job.cancel = cancel;
    // The job moves into the worker, so editing the list or the options during the batch does not
    // change what it converts. That is also why the status text above reads the file count before
    // this point.
    Result<Receiver<BatchMsg>> rx = start_worker<BatchMsg>(
        *state.services.threads, state.workers.batch,
        [job = std::move(job)](const Sender<BatchMsg>& tx) { run_batch(job, tx); },
        [](const std::string&) { return BatchMsg{batch_msg::Done{}}; });
    if (!rx) {
        page.converting = false;
        page.batch_cancel.reset();
        show_error(state, strf(tr(state.language, "无法启动转换线程: {}",
                                  "Could not start the conversion thread: {}"),
                               rx.error()));
        return;
    }
    // The page takes the receiver and the flag only once the thread has started, so converting is
    // not set without a channel to read and a flag to cancel by.
    page.batch_rx.emplace(std::move(*rx));
    page.batch_cancel = std::move(cancel);
    page.converting = true;
    page.reveal_cancel = true;
}

}  // namespace qpx::app

// The pieces of the To QPX page, each drawn by convert_page_ui in its place. A piece draws and edits
// plain values of the page at once; what changes more (the list, the presets file, dialogs, the batch)
// it only requests, and the page applies the requests after all its widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qpx::app {

struct ConverterState;

struct ConverterRequests {
    bool browse = false;       // the drop zone's Browse button
    bool pick_folder = false;  // the custom folder's Select Folder button
    std::optional<size_t> remove_file;
    bool clear_files = false;        // the list footer's Clear All
    bool run_clear_pressed = false;  // the run area's Clear All went down in this frame
    bool run_clear = false;          // the run area's Clear All was clicked (press and release)
    bool start = false;
    bool cancel = false;
    std::optional<float> cancel_top;  // screen y of the Cancel button, when the run area drew it
    bool save_preset = false;         // under preset_name_input, with the current levels
    bool clear_presets = false;
    std::optional<size_t> load_preset;
    std::optional<size_t> remove_preset;
};

// The drop-zone box with its captions and the Browse button; `width` is the room of its section.
void drop_zone_ui(uint8_t language, float width, ConverterRequests& requests);

// The Added Files list with its footer; right_x is the screen x of the section's right edge. Only the
// rows in view are built; each reads its file's size once, when it first shows (the list keeps it). A
// row's hover text comes from the batch rows (its path, and what its last result says).
void file_list_ui(uint8_t language, ConverterState& page, float width, float right_x,
                  ConverterRequests& requests);

// The Conversion Settings content: save location, naming and the six mode cards.
void mode_cards_ui(uint8_t language, ConverterState& page, float width, ConverterRequests& requests);

// The quality row of the lossy DCT preset.
void dct_quality_ui(uint8_t language, ConverterState& page);

// The strategy block: heading, Auto/Custom, and while Custom the levels, the coder, the hint, the
// preset editor and the preset chips.
void strategy_block_ui(uint8_t language, ConverterState& page, ConverterRequests& requests);

// The run area: the progress while a batch runs, else the Clear and Start row, else a hint. Once
// Cancel is pressed (or the batch is otherwise told to stop) its label says batch_stopping_text and
// Cancel is disabled, until the batch ends.
void run_area_ui(uint8_t language, const ConverterState& page, ConverterRequests& requests);

// True while a batch runs that has been told to stop (it finishes a file whose encode has begun first).
bool batch_stopping(const ConverterState& page);

// "正在完成 {}，之后停止…" / "Finishing {}, then stopping…" with the name of the file being written,
// once its encode has begun (ConverterState::batch_encoding); before that (its decode stops at once,
// and it is not written) "正在停止…" / "Stopping…".
std::string batch_stopping_text(uint8_t language, const ConverterState& page);

}  // namespace qpx::app

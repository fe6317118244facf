// The body of the "Conversion Complete" window: the finished batch's counts, its mean ratio and space
// change, a table with one row per file, and buttons to open the output folder and to close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/launcher.h"

namespace qpx::app {

struct BatchFileResult;
struct BatchRow;
struct ConverterState;

// Draws the body; Close clears page.show_batch_summary, Open Output Folder hands the folder of the
// finished batch to the launcher (a failure to start it is not reported).
void batch_summary_ui(uint8_t language, ConverterState& page, platform::Launcher* launcher);

// A name as the table shows it: whole when shorter than 19 bytes, else "..." and its last 15 bytes at
// most, cut at a character boundary (fewer bytes rather than half a character).
std::string summary_name(std::string_view name);

// The hover text of a file of the batch: its whole path (its name when the path is not known), and
// on a line of its own the error text of a failure, or for a converted file log_failed_note when its
// log record is missing and "透明度未保留: .qpx 文件只保存颜色" / "Transparency dropped: a .qpx file
// keeps colour only" when its picture was not wholly opaque.
std::string result_hover_text(uint8_t language, const BatchFileResult& r);

// The folder that the finished batch wrote its first output to: the first converted file's folder,
// or, when no file was converted, the batch's custom folder (none when it wrote next to its sources
// or the folder is empty).
std::optional<std::filesystem::path> summary_folder(
    std::span<const BatchRow> rows, const std::optional<std::filesystem::path>& batch_output_dir);

}  // namespace qpx::app

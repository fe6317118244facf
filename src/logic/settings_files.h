// settings.json (one AppSettings record) and the strategy presets file (a list of StrategyPreset):
// the records, their strict reading and their pretty writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qpx/result.h"

namespace qpx::app {

enum class CompressMode : uint8_t { LosslessOnly = 0, Hybrid = 1, Lossy = 2 };

struct HistoryEntry {
    std::string filename;
    uint64_t original_size = 0;
    uint64_t compressed_size = 0;
    double ratio = 0.0;
    std::string mode;  // free text
    std::string date;  // free text
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Fields in file order. The defaults are those used whole when settings.json cannot be used.
struct AppSettings {
    uint8_t compression_level = 100;
    CompressMode mode = CompressMode::LosslessOnly;
    std::string output_format = "QPX";
    std::string output_dir;  // default: the working directory at start (see default_settings)
    bool auto_open_folder = true;
    uint64_t max_batch_parallel = 4;
    std::string last_open_dir;
    std::vector<HistoryEntry> history;
    std::string screenshot_shortcut = "Ctrl+Shift+S";
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Strategy levels run from 0 (off) to 9.
inline constexpr uint8_t kMaxStrategyLevel = 9;

struct StrategyPreset {
    std::string name;
    uint8_t delta_lv = 0;
    uint8_t raw_lv = 0;
    bool use_rans = false;
    friend bool operator==(const StrategyPreset&, const StrategyPreset&) = default;
};

// The defaults, output_dir being the current working directory as text ("" when unknown).
AppSettings default_settings();

// Reading: one JSON value; records as objects (keys in any order, unknown keys skipped, every key
// required, none twice) or as arrays of all their values in declared order; strict types. A preset's
// level above kMaxStrategyLevel is read as kMaxStrategyLevel.
Result<AppSettings> parse_settings(std::string_view text);
Result<std::vector<StrategyPreset>> parse_strategies(std::string_view text);

// Writing: the pretty form, keys in declared order, no line break at the end.
std::string settings_json(const AppSettings& settings);
std::string strategies_json(const std::vector<StrategyPreset>& presets);

// Whole-file reads. Errors: the file cannot be read, or parse_* fails.
Result<AppSettings> load_settings(const std::filesystem::path& path);
Result<std::vector<StrategyPreset>> load_strategies(const std::filesystem::path& path);
Result<std::vector<StrategyPreset>> load_strategies();  // at strategies_path()

// Whole-file writes through write_file_atomic. When backup_pending is set (the file on disk failed
// the strict read at start), the old file is first renamed to NAME.bak and the flag cleared, so a
// save never destroys a file the program could not read. save_settings creates the missing folders
// above the file (a failure there is left to the write to report); save_strategies creates none.
// Error: "<path>: <reason>".
Status save_settings(const std::filesystem::path& path, const AppSettings& settings, bool& backup_pending);
Status save_settings(const AppSettings& settings, bool& backup_pending);  // at settings_path()
Status save_strategies(const std::filesystem::path& path, const std::vector<StrategyPreset>& presets,
                       bool& backup_pending);
Status save_strategies(const std::vector<StrategyPreset>& presets, bool& backup_pending);  // strategies_path()

}  // namespace qpx::app

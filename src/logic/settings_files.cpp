// Strict reading and pretty writing of settings.json and the strategy presets file.
#include "logic/settings_files.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <system_error>

#include "common/file_io.h"
#include "logic/app_dirs.h"
#include "logic/json_io.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Turns JSON text into settings and preset records and back. Reading runs the text through
// parse_json_strict and then read_record, which walks a table pairing each key with a reader; the
// first reader to fail ends the parse and its Status goes up unchanged. Writing sets the keys by
// hand on ordered JSON objects, so the tables and the writers have to name the same keys in the
// same order. Saves end in save_text, where the caller's backup_pending flag decides whether the
// old file is moved aside first.
const char* type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::number_float: return "floating point";
        case json::value_t::number_integer: return "integer";
        case json::value_t::number_unsigned: return "integer";
        default: return "value";
    }
}

// A string where a flag belongs reads "invalid type: string, expected a boolean".
Error type_error(const json& v, std::string_view expected) {
    return Error{strf("invalid type: {}, expected {}", type_name(v), expected)};
}

// ---- field readers ----------------------------------------------------------------------------------

// Unsigned integers take only non-negative integer literals (no fraction, no exponent) within range.
Status read_unsigned(const json& v, uint64_t max, uint64_t& out, std::string_view expected) {
    uint64_t value = 0;
    // This test comes first because is_number_integer is also true for unsigned values; a number
    // above the int64 maximum taken through the signed branch would come out wrong.
    if (v.is_number_unsigned()) {
        value = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
        const int64_t s = v.get<int64_t>();
        if (s < 0) return Error{strf("invalid value: integer `{}`, expected {}", s, expected)};
        value = static_cast<uint64_t>(s);  // "-0"
    } else {
        return type_error(v, expected);
    }
    // The range check precedes the only write to out, so a rejected value leaves the target as it
    // was. For a u8, 256 gives "invalid value: integer `256`, expected u8".
    if (value > max) return Error{strf("invalid value: integer `{}`, expected {}", value, expected)};
    out = value;
    return {};
}

Status read_u8(const json& v, uint8_t& out) {
    uint64_t value = 0;
    // The limit of 255 is what makes the narrowing cast below lossless.
    if (Status s = read_unsigned(v, 255, value, "u8"); !s) return s;
    out = static_cast<uint8_t>(value);
    return {};
}

Status read_u64(const json& v, uint64_t& out) {
    // With the type's own maximum as limit the range check cannot fail, which leaves only a wrong
    // type or a negative number as errors.
    return read_unsigned(v, std::numeric_limits<uint64_t>::max(), out, "u64");
}

Status read_f64(const json& v, double& out) {
    // Integers count as numbers here, so a ratio written as 1 is accepted and read as 1.0.
    if (!v.is_number()) return type_error(v, "f64");
    out = v.get<double>();
    return {};
}

Status read_bool(const json& v, bool& out) {
    if (!v.is_boolean()) return type_error(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Status read_string(const json& v, std::string& out) {
    if (!v.is_string()) return type_error(v, "a string");
    out = v.get<std::string>();
    return {};
}

// The position of a name is the numeric value of its CompressMode: "Hybrid" at index 1 is
// CompressMode::Hybrid. mode_from_name casts the index to the enum and settings_json indexes with
// the enum, so a new or moved mode must change both lists together.
constexpr std::array<std::string_view, 3> kModeNames = {"LosslessOnly", "Hybrid", "Lossy"};

// The match is exact, including case. The error text spells the names out separately from
// kModeNames, so it has to be kept in step by hand.
Status mode_from_name(const std::string& name, CompressMode& out) {
    for (size_t i = 0; i < kModeNames.size(); ++i) {
        if (name == kModeNames[i]) {
            out = static_cast<CompressMode>(i);
            return {};
        }
    }
    return Error{strf("unknown variant `{}`, expected one of `LosslessOnly`, `Hybrid`, `Lossy`", name)};
}

// The variant's name as a string, or {"Name": null}.
Status read_mode(const json& v, CompressMode& out) {
    if (v.is_string()) return mode_from_name(v.get<std::string>(), out);
    if (v.is_object()) {
        // The size check also turns away an empty object, for which begin() below would have no
        // element to look at.
        if (v.size() != 1) return Error{"invalid type: map, expected a map with exactly one key"};
        auto it = v.begin();
        if (!it.value().is_null()) return type_error(it.value(), "unit variant");
        return mode_from_name(it.key(), out);
    }
    return type_error(v, "enum CompressMode");
}

// ---- records ----------------------------------------------------------------------------------------

template <class R>
struct Field {
    std::string_view key;
    // Reads one value into its member of the record, checking type and range on the way.
    std::function<Status(const json&, R&)> read;
};

// Fills out field by field, so a failure can leave it partly written; callers pass a fresh local
// record and drop it on error. Arrays are matched to the table by position, objects by key.
template <class R, size_t N>
Status read_record(const json& v, const std::array<Field<R>, N>& fields, std::string_view name, R& out) {
    if (v.is_array()) {
        // Positions carry the meaning in this form, so the length must be exact, and the check
        // keeps v[i] in range in the loop.
        if (v.size() != N) {
            return Error{strf("invalid length {}, expected struct {} with {} elements", v.size(), name, N)};
        }
        for (size_t i = 0; i < N; ++i) {
            if (Status s = fields[i].read(v[i], out); !s) return s;
        }
        return {};
    }
    if (!v.is_object()) return type_error(v, strf("struct {}", name));
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (size_t i = 0; i < N; ++i) {
            if (it.key() == fields[i].key) {
                if (Status s = fields[i].read(it.value(), out); !s) return s;
                seen[i] = true;
            }
        }
        // Keys the record does not have are skipped (duplicates were rejected by the parser).
    }
    // Keys may come in any order, so absence is known only after the whole object was walked; a
    // bad value is therefore reported before a missing key. The text names the first gap in table
    // order: a preset holding only "delta_lv" gives "missing field `name`".
    for (size_t i = 0; i < N; ++i) {
        if (!seen[i]) return Error{strf("missing field `{}`", fields[i].key)};
    }
    return {};
}

// The order here is the order of the values in the array form, so moving a row changes how such
// files are read.
const std::array<Field<HistoryEntry>, 6> kHistoryFields = {{
    {"filename", [](const json& v, HistoryEntry& r) { return read_string(v, r.filename); }},
    {"original_size", [](const json& v, HistoryEntry& r) { return read_u64(v, r.original_size); }},
    {"compressed_size", [](const json& v, HistoryEntry& r) { return read_u64(v, r.compressed_size); }},
    {"ratio", [](const json& v, HistoryEntry& r) { return read_f64(v, r.ratio); }},
    {"mode", [](const json& v, HistoryEntry& r) { return read_string(v, r.mode); }},
    {"date", [](const json& v, HistoryEntry& r) { return read_string(v, r.date); }},
}};

Status read_history(const json& v, std::vector<HistoryEntry>& out) {
    if (!v.is_array()) return type_error(v, "a sequence");
    // Collected in a local list so that one bad entry leaves out untouched. An empty array is
    // valid and gives an empty history.
    std::vector<HistoryEntry> list;
    for (const json& e : v) {
        HistoryEntry entry;
        if (Status s = read_record(e, kHistoryFields, "HistoryEntry", entry); !s) return s;
        list.push_back(std::move(entry));
    }
    out = std::move(list);
    return {};
}

// compression_level takes the whole u8 range, without the cap that read_level puts on preset
// levels. The tables hold std::function objects built at program start, so the parse functions
// must not be called from another source file's static initialisers.
const std::array<Field<AppSettings>, 9> kSettingsFields = {{
    {"compression_level", [](const json& v, AppSettings& r) { return read_u8(v, r.compression_level); }},
    {"mode", [](const json& v, AppSettings& r) { return read_mode(v, r.mode); }},
    {"output_format", [](const json& v, AppSettings& r) { return read_string(v, r.output_format); }},
    {"output_dir", [](const json& v, AppSettings& r) { return read_string(v, r.output_dir); }},
    {"auto_open_folder", [](const json& v, AppSettings& r) { return read_bool(v, r.auto_open_folder); }},
    {"max_batch_parallel", [](const json& v, AppSettings& r) { return read_u64(v, r.max_batch_parallel); }},
    {"last_open_dir", [](const json& v, AppSettings& r) { return read_string(v, r.last_open_dir); }},
    {"history", [](const json& v, AppSettings& r) { return read_history(v, r.history); }},
    {"screenshot_shortcut", [](const json& v, AppSettings& r) { return read_string(v, r.screenshot_shortcut); }},
}};

// A strategy level: any u8 is read, and a value above kMaxStrategyLevel is taken as that level (the
// codec has no higher one).
Status read_level(const json& v, uint8_t& out) {
    // The u8 check runs before the cap: 12 becomes 9, while 300 is still an error.
    if (Status s = read_u8(v, out); !s) return s;
    out = std::min(out, kMaxStrategyLevel);
    return {};
}

const std::array<Field<StrategyPreset>, 4> kPresetFields = {{
    {"name", [](const json& v, StrategyPreset& r) { return read_string(v, r.name); }},
    {"delta_lv", [](const json& v, StrategyPreset& r) { return read_level(v, r.delta_lv); }},
    {"raw_lv", [](const json& v, StrategyPreset& r) { return read_level(v, r.raw_lv); }},
    {"use_rans", [](const json& v, StrategyPreset& r) { return read_bool(v, r.use_rans); }},
}};

// ---- writing ----------------------------------------------------------------------------------------

ojson history_value(const HistoryEntry& e) {
    // ordered_json keeps keys in the order they are first assigned, where plain json would sort
    // them, so the assignments below set the order in the file.
    ojson o = ojson::object();
    o["filename"] = e.filename;
    o["original_size"] = e.original_size;
    o["compressed_size"] = e.compressed_size;
    o["ratio"] = e.ratio;
    o["mode"] = e.mode;
    o["date"] = e.date;
    return o;
}

// Levels are written as they stand in memory; one above kMaxStrategyLevel would come back capped
// at the next read.
ojson preset_value(const StrategyPreset& p) {
    ojson o = ojson::object();
    o["name"] = p.name;
    o["delta_lv"] = p.delta_lv;
    o["raw_lv"] = p.raw_lv;
    o["use_rans"] = p.use_rans;
    return o;
}

// The move must precede the write, which would otherwise replace the file that is to be kept. A
// failed move ends the save before anything is written and leaves the flag set, so the next save
// tries the move again. Once moved, the flag stays cleared even if the write then fails.
Status save_text(const std::filesystem::path& path, const std::string& text, bool& backup_pending) {
    if (backup_pending) {
        if (Status s = move_to_backup(path); !s) return s;
        backup_pending = false;
    }
    return write_file_atomic(path, text);
}

}  // namespace

AppSettings default_settings() {
    AppSettings s;
    std::error_code ec;
    // The error_code overload reports an unreadable working directory through ec instead of
    // throwing.
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    s.output_dir = ec ? std::string() : path_text(cwd);
    return s;
}

// The member defaults of AppSettings never fill a gap: a missing key fails the parse, and the
// caller decides whether to fall back to default_settings.
Result<AppSettings> parse_settings(std::string_view text) {
    Result<json> doc = parse_json_strict(text);
    if (!doc) return doc.err();
    AppSettings out;
    if (Status s = read_record(*doc, kSettingsFields, "AppSettings", out); !s) return s.err();
    return out;
}

Result<std::vector<StrategyPreset>> parse_strategies(std::string_view text) {
    Result<json> doc = parse_json_strict(text);
    if (!doc) return doc.err();
    // Presets need a list at the top level; an empty one is valid and gives no presets.
    if (!doc->is_array()) return type_error(*doc, "a sequence");
    std::vector<StrategyPreset> out;
    for (const json& e : *doc) {
        StrategyPreset p;
        if (Status s = read_record(e, kPresetFields, "StrategyPreset", p); !s) return s.err();
        out.push_back(std::move(p));
    }
    return out;
}

std::string settings_json(const AppSettings& s) {
    ojson o = ojson::object();
    o["compression_level"] = s.compression_level;
    // The mode indexes the name table without a range check, so it must hold one of the declared
    // enumerators.
    o["mode"] = std::string(kModeNames[static_cast<size_t>(s.mode)]);
    o["output_format"] = s.output_format;
    o["output_dir"] = s.output_dir;
    o["auto_open_folder"] = s.auto_open_folder;
    o["max_batch_parallel"] = s.max_batch_parallel;
    o["last_open_dir"] = s.last_open_dir;
    ojson history = ojson::array();
    for (const HistoryEntry& e : s.history) history.push_back(history_value(e));
    o["history"] = std::move(history);
    o["screenshot_shortcut"] = s.screenshot_shortcut;
    return write_json_pretty(o);
}

std::string strategies_json(const std::vector<StrategyPreset>& presets) {
    ojson list = ojson::array();
    for (const StrategyPreset& p : presets) list.push_back(preset_value(p));
    return write_json_pretty(list);
}

// An unreadable file and a malformed one both come back as an error, with no defaults put in their
// place.
Result<AppSettings> load_settings(const std::filesystem::path& path) {
    Result<std::string> text = read_whole_file(path);
    if (!text) return text.err();
    return parse_settings(*text);
}

Result<std::vector<StrategyPreset>> load_strategies(const std::filesystem::path& path) {
    Result<std::string> text = read_whole_file(path);
    if (!text) return text.err();
    return parse_strategies(*text);
}

Result<std::vector<StrategyPreset>> load_strategies() { return load_strategies(strategies_path()); }

Status save_settings(const std::filesystem::path& path, const AppSettings& settings, bool& backup_pending) {
    // A bare file name has an empty parent path and needs no folder. The folders come before
    // save_text because the write needs them in place.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);  // the write reports what matters
    }
    return save_text(path, settings_json(settings), backup_pending);
}

Status save_settings(const AppSettings& settings, bool& backup_pending) {
    return save_settings(settings_path(), settings, backup_pending);
}

// The flag belongs to one file. Sharing it with save_settings would let the first save clear it
// and the other file be replaced without a backup.
Status save_strategies(const std::filesystem::path& path, const std::vector<StrategyPreset>& presets,
                       bool& backup_pending) {
    return save_text(path, strategies_json(presets), backup_pending);
}

Status save_strategies(const std::vector<StrategyPreset>& presets, bool& backup_pending) {
    return save_strategies(strategies_path(), presets, backup_pending);
}

}  // namespace qpx::app

// The compression log: a CSV file in the user's files folder with one record per image encoded by a
// background worker (every converted file of a batch, every capture), its writer and its reader.
//
// The file is UTF-8 without a byte-order mark; every record ends in a line feed. The first record is
// the header (written when the file is empty at an append, and by Clear):
//
//   文件名,宽,高,原大小KB,压缩后KB,压缩比,增减KB,模式,编码器,耗时ms,完成时间
//
// followed by records of eleven fields:
//
//   #   field         form
//   1   file name     always quoted; a leading = + - or @ gets an apostrophe in front (a spreadsheet
//                     would otherwise run it as a formula); ill-formed UTF-8 shows as U+FFFD
//   2   width         decimal
//   3   height        decimal
//   4   original KB   original bytes / 1024, one decimal
//   5   QPX KB        compressed bytes / 1024, one decimal
//   6   ratio         original / compressed, two decimals; 0.00 when compressed is 0
//   7   change KB     "+" when QPX KB - original KB >= 0, else "-", then the absolute difference
//   8   mode          the preset's text
//   9   encoder       the method's text, at most 1,000 characters (longer texts end in "…")
//   10  ms            encode time, decimal
//   11  time          UTC time of day of the append, "HH:MM:SS"
//
// Fields are quoted as RFC 4180 requires: a field holding a comma, a double quote, a carriage return
// or a line feed is enclosed in double quotes, and every double quote inside is doubled. The reader
// follows the same rules, so a line break inside quotes belongs to its field, not to a new record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qpx/result.h"

namespace qpx::app {

inline constexpr std::string_view kCompressLogHeader =
    "文件名,宽,高,原大小KB,压缩后KB,压缩比,增减KB,模式,编码器,耗时ms,完成时间\n";
// The header record's first word: records that begin with it are not counted.
inline constexpr std::string_view kCompressLogHeaderWord = "文件名";
// Longer encoder texts are cut (a palette stream's text lists every pixel).
inline constexpr size_t kMaxEncoderTextChars = 1000;

struct CompressLogRecord {
    std::string file_name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t original_size = 0;    // bytes
    uint64_t compressed_size = 0;  // bytes
    std::string mode_text;
    std::string encoder_text;
    uint64_t elapsed_ms = 0;
};

// ---- writing ----------------------------------------------------------------------------------------

// One field as RFC 4180 wants it: quoted (inner quotes doubled) when it holds a comma, a quote, a
// carriage return or a line feed; itself otherwise.
std::string csv_field(std::string_view text);

// The record's line, line feed included, for an append at `unix_seconds` (UTC; before 1970 counts as 0).
std::string format_log_record(const CompressLogRecord& record, int64_t unix_seconds);

// Appends the record to the log at `path` (created when missing), with the header first when the file
// is empty, and a line feed first when it does not end in one. An append that fails part-way (a full
// disk) cuts the file back to its old length. Appends and clears of the whole process take turns
// under one lock, and the file is also locked against other processes while it is written. Only a
// regular file is written: anything else at the path (a FIFO, a device) is refused at once, never
// waited on. Error: "<path>: <reason>" ("<path>: Not a regular file"); callers may ignore it, since a
// log line that cannot be written takes nothing from the encode it describes.
Status append_compress_log(const std::filesystem::path& path, const CompressLogRecord& record,
                           int64_t unix_seconds);
// The same at compress_log_path(), timed by the system clock.
Status append_compress_log(const CompressLogRecord& record);

// Replaces the log's whole content by the header (creating the file when missing), under the same
// locks as the appends, and a regular file only, as they do. Error: "<path>: <reason>".
Status clear_compress_log(const std::filesystem::path& path);

// ---- reading ----------------------------------------------------------------------------------------

// Where the record that starts at `pos` ends: its length up to (not including) its line feed, and the
// position of the next record. A carriage return before that line feed belongs to the line ending.
struct CsvRecordSpan {
    std::string_view text;  // the record, line ending excluded
    size_t next = 0;        // start of the next record (text.size() of the whole input at the end)
};
CsvRecordSpan next_csv_record(std::string_view text, size_t pos);

// The record's fields, quotes removed and doubled quotes made single. A quoted field's text after its
// closing quote (not RFC 4180, but a hand-edited file may hold it) is kept as it stands.
std::vector<std::string> parse_csv_fields(std::string_view record);

// The fields of a record as a row of the log window shows them: parse_csv_fields of its first
// kShownRecordBytes bytes at most (cut where a character starts), and the first `max_fields` of those,
// so that a row costs the same whatever the record's length (a log another program wrote may hold a
// line of megabytes, or of a million commas). A longer record shows its start; a record the writer
// makes (about 90 bytes) shows whole.
inline constexpr size_t kShownRecordBytes = 4096;
std::vector<std::string> shown_csv_fields(std::string_view record, size_t max_fields);

// Every record of a log text, in order: the header (if any) first. A final line feed starts no record;
// an empty line is a record with one empty field.
std::vector<std::vector<std::string>> parse_compress_log(std::string_view text);

}  // namespace qpx::app

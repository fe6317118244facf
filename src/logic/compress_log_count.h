// The record count of the compression log shown on the top bar.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "logic/compress_log.h"

namespace qpx::app {

// Records (split as the log's reader splits them: a line break inside quotes is no new record) that
// do not begin with the header's first word "文件名". A carriage return before a line feed belongs to
// the line ending; a final line feed starts no further record; empty lines count.
uint64_t count_log_records(std::string_view text);

// Counts the file's records, reading it again only when its size or modification time changed.
// A missing, unreadable or non-UTF-8 file counts 0.
class LogRecordCounter {
public:
    uint64_t count(const std::filesystem::path& path);

private:
    std::optional<FileStamp> stamp_;
    uint64_t count_ = 0;
};

}  // namespace qpx::app

// Compression-log record counting.
#include "logic/compress_log_count.h"

#include "common/file_io.h"
#include "common/utf8.h"
#include "logic/compress_log.h"

namespace qpx::app {

uint64_t count_log_records(std::string_view text) {
    uint64_t n = 0;
    for (size_t pos = 0; pos < text.size();) {
        const CsvRecordSpan span = next_csv_record(text, pos);
        if (!span.text.starts_with(kCompressLogHeaderWord)) ++n;
        pos = span.next;
    }
    return n;
}

uint64_t LogRecordCounter::count(const std::filesystem::path& path) {
    const std::optional<FileStamp> now = file_stamp(path);
    if (!now) {
        stamp_.reset();
        count_ = 0;
        return 0;
    }
    if (stamp_ == now) return count_;
    stamp_ = now;
    Result<std::string> text = read_whole_file(path);
    count_ = (text && is_valid_utf8(*text)) ? count_log_records(*text) : 0;
    return count_;
}

}  // namespace qpx::app

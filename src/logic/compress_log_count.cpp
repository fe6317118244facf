// Compression-log record counting.
#include "logic/compress_log_count.h"

#include <system_error>

#include "common/file_io.h"
#include "common/utf8.h"

namespace qpx::app {

uint64_t count_log_records(std::string_view text) {
    static constexpr std::string_view kHeaderWord = "文件名";
    uint64_t n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, kHeaderWord.size()) != kHeaderWord) ++n;
        start = next;
    }
    return n;
}

uint64_t LogRecordCounter::count(const std::filesystem::path& path) {
    std::error_code ec1, ec2;
    const uintmax_t size = std::filesystem::file_size(path, ec1);
    const auto mtime = std::filesystem::last_write_time(path, ec2);
    if (ec1 || ec2) {
        stamp_.reset();
        count_ = 0;
        return 0;
    }
    const Stamp now{size, mtime};
    if (stamp_ && *stamp_ == now) return count_;
    stamp_ = now;
    Result<std::string> text = read_whole_file(path);
    count_ = (text && is_valid_utf8(*text)) ? count_log_records(*text) : 0;
    return count_;
}

}  // namespace qpx::app

// The top bar's record count of the compression log.
#include "logic/compress_log_count.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/fakes.h"

namespace qpx::app {
namespace {

TEST(LogCount, CountsLinesThatAreNotTheHeader) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"", 0},
        {"文件名,原始大小\n", 0},
        {"文件名,原始大小\na\nb\n", 2},
        {"文件名,原始大小\r\na\r\n\r\nb", 3},  // an empty line counts
        {"文件名\n文件名x\n文件\n", 1},        // a line shorter than the header word counts
        {"x", 1},
        {"文件名\n\"two\nlines\",1\n\"文件名\",2\n", 2},  // quoted line breaks and quoted names
    };
    for (auto [text, n] : cases) EXPECT_EQ(count_log_records(text), n) << text;
}

TEST(LogCount, ReReadsOnlyWhenSizeOrTimeChange) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    LogRecordCounter counter;
    EXPECT_EQ(counter.count(log), 0u);  // missing
    test::write_text(log, "文件名\nabcdefghi\n");
    EXPECT_EQ(counter.count(log), 1u);
    // Same size and the same time: the cached count stands even though the text changed.
    const auto stamp = std::filesystem::last_write_time(log);
    test::write_text(log, "文件名\n文件名\n");
    ASSERT_EQ(std::filesystem::file_size(log), 20u);
    std::filesystem::last_write_time(log, stamp);
    EXPECT_EQ(counter.count(log), 1u);
    // A new time: read again.
    std::filesystem::last_write_time(log, stamp + std::chrono::seconds(1));
    EXPECT_EQ(counter.count(log), 0u);
    test::write_text(log, "\xFF\xFE not UTF-8\n");
    EXPECT_EQ(counter.count(log), 0u);
}

}  // namespace
}  // namespace qpx::app

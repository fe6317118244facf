// Reading the compression log as it grows: what each read takes from the file, the count and rows it
// gives, and the files it names instead of reading.
#include "logic/compress_log_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app/fakes.h"
#include "app/settle_log.h"
#include "logic/compress_log.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

using Keep = CompressLogReader::Keep;

void append_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

std::string line(int i) {
    return strf("\"f{}.png\",1,1,1.0,1.0,1.00,+0.0,Basic,Raw,1,00:00:00\n", i);
}

// The rows as the whole-text reader splits the file.
void expect_rows_match_file(const LogSnapshot& snap, const std::filesystem::path& path) {
    ASSERT_TRUE(snap.rows);
    const std::string text = test::read_text(path);
    std::vector<std::string_view> want;
    for (size_t pos = 0; pos < text.size();) {
        const CsvRecordSpan span = next_csv_record(text, pos);
        want.push_back(span.text);
        pos = span.next;
    }
    ASSERT_EQ(snap.rows->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(snap.rows->record(i), want[i]) << i;
}

// Each step changes the file and says what the next read finds; both kinds of reader read only what
// was appended, and the whole file again once it was written anew.
TEST(CompressLogReader, ReadsWhatWasAppendedAndTheWholeFileOnceWrittenAnew) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    const std::string header(kCompressLogHeader);
    struct Step {
        const char* what;
        std::function<void()> change;
        uint64_t records;
        bool utf8;
        uint64_t bytes_read;
    };
    constexpr uint64_t kWhole = ~uint64_t{0};
    const Step steps[] = {
        {"two records", [&] { test::write_text(log, header + line(1) + line(2)); }, 2, true, kWhole},
        {"one appended", [&] { append_text(log, line(3)); }, 3, true, line(3).size()},
        // A quoted line break cut by the append's boundary, then the quote closed: one record.
        {"a quote opened", [&] { append_text(log, "\"cut"); }, 4, true, 4},
        {"its line break", [&] { append_text(log, "\n"); }, 4, true, 1},
        {"the quote closed", [&] { append_text(log, "here\",1\n"); }, 4, true, 8},
        // A character cut by the boundary: not valid UTF-8 until its last byte comes.
        {"half a character", [&] { append_text(log, "\xE6\x96"); }, 0, false, 2},
        {"its last byte", [&] { append_text(log, "\x87\n"); }, 5, true, 2},
        // Cleared (cut, then written shorter): read from the start.
        {"cleared", [&] { ASSERT_TRUE(clear_compress_log(log)); }, 0, true, kWhole},
        {"appended after the clear", [&] { append_text(log, line(4)); }, 1, true, line(4).size()},
        // Written anew in place, longer than before: the bytes before the old end differ.
        {"written anew, longer", [&] { test::write_text(log, header + line(5) + line(6) + line(7)); }, 3,
         true, kWhole},
        // Replaced by another file (a new inode) with the same beginning and more.
        {"replaced",
         [&] {
             test::write_text(home.dir() / "other.csv", header + line(5) + line(6) + line(7) + line(8));
             std::filesystem::rename(home.dir() / "other.csv", log);
         },
         4, true, kWhole},
        // A byte that is never UTF-8: 0 for good, and nothing after it is read.
        {"a byte never valid", [&] { append_text(log, "\xFF\n"); }, 0, false, 2},
        {"appended after it", [&] { append_text(log, line(9)); }, 0, false, 0},
        {"cleared again", [&] { ASSERT_TRUE(clear_compress_log(log)); }, 0, true, kWhole},
    };
    for (const Keep keep : {Keep::Count, Keep::Rows}) {
        std::filesystem::remove(log);
        CompressLogReader reader(keep);
        EXPECT_EQ(test::settle_log(reader, log).status, LogStatus::Missing);
        for (const Step& step : steps) {
            SCOPED_TRACE(strf("{} ({})", step.what, keep == Keep::Rows ? "rows" : "count"));
            step.change();
            const LogSnapshot& snap = test::settle_log(reader, log);
            EXPECT_EQ(snap.status, LogStatus::Ready);
            EXPECT_EQ(snap.records, step.records);
            EXPECT_EQ(snap.utf8, step.utf8);
            const uint64_t size = std::filesystem::file_size(log);
            EXPECT_EQ(snap.file_bytes, size);
            EXPECT_EQ(snap.bytes_read, step.bytes_read == kWhole ? size : step.bytes_read);
            EXPECT_EQ(reader.count(log), step.records);
            if (keep == Keep::Rows && step.utf8) expect_rows_match_file(snap, log);
            if (keep == Keep::Count || !step.utf8) {
                EXPECT_FALSE(snap.rows);
            }
        }
    }
}

// Rows over more than one chunk, then appends that fill the last one on: every record where the
// whole-text reader finds it.
TEST(CompressLogReader, RowsSpanChunksAndGrowByAppends) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    std::string text(kCompressLogHeader);
    for (int i = 0; text.size() < (size_t{3} << 19); ++i) text += line(i);  // about 1.5 MiB
    test::write_text(log, text);
    CompressLogReader reader(Keep::Rows);
    expect_rows_match_file(test::settle_log(reader, log), log);
    for (int i = 0; i < 3; ++i) {
        append_text(log, line(-i) + "\"open,");
        const LogSnapshot& snap = test::settle_log(reader, log);
        EXPECT_EQ(snap.bytes_read, line(-i).size() + 6);
        expect_rows_match_file(snap, log);
        append_text(log, "\"\n");
        expect_rows_match_file(test::settle_log(reader, log), log);
    }
    EXPECT_EQ(reader.snapshot().rows->columns(), 11u);
}

// What is not a regular file is named, never opened (a FIFO would hold an open for reading until a
// writer comes); what is missing counts 0; the first read's count is unknown until it comes.
TEST(CompressLogReader, NamesWhatIsNoRegularFile) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    for (const Keep keep : {Keep::Count, Keep::Rows}) {
        CompressLogReader reader(keep);
        EXPECT_EQ(test::settle_log(reader, log).status, LogStatus::Missing);
        EXPECT_EQ(reader.count(log), 0u);
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        EXPECT_EQ(test::settle_log(reader, log).status, LogStatus::NotRegular);
        EXPECT_EQ(reader.count(log), 0u);
        std::filesystem::remove(log);
        std::filesystem::create_directory(log);
        EXPECT_EQ(test::settle_log(reader, log).status, LogStatus::NotRegular);
        std::filesystem::remove(log);
        test::write_text(log, line(1));
        EXPECT_EQ(test::settle_log(reader, log).records, 1u);
        std::filesystem::remove(log);
        std::filesystem::create_symlink("/dev/null", log);
        EXPECT_EQ(test::settle_log(reader, log).status, LogStatus::NotRegular);
        std::filesystem::remove(log);
    }
    test::write_text(log, line(1));
    CompressLogReader fresh(Keep::Count);
    EXPECT_EQ(fresh.count(log), kLogCountUnknown);
    test::settle_log(fresh, log);
    EXPECT_EQ(fresh.count(log), 1u);
}

// Over its limits, a reader that keeps rows holds none and says so; appends (which cannot make it fit)
// are not read, and a clear reads it again. The count has no limits.
TEST(CompressLogReader, HoldsNoRowsOverItsLimits) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    const std::string header(kCompressLogHeader);
    const struct {
        const char* what;
        LogLimits limits;
    } cases[] = {
        {"records", {.max_bytes = 1 << 20, .max_records = 3}},  // the header and two records fit
        {"bytes", {.max_bytes = header.size() + 2 * line(1).size(), .max_records = 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_text(log, header + line(1) + line(2));
        CompressLogReader rows(Keep::Rows, c.limits);
        CompressLogReader count(Keep::Count, c.limits);
        EXPECT_EQ(test::settle_log(rows, log).records, 2u);
        append_text(log, line(3));
        const LogSnapshot& over = test::settle_log(rows, log);
        EXPECT_EQ(over.status, LogStatus::TooLarge);
        EXPECT_FALSE(over.rows);
        EXPECT_EQ(over.file_bytes, std::filesystem::file_size(log));
        append_text(log, line(4));
        EXPECT_EQ(test::settle_log(rows, log).status, LogStatus::TooLarge);
        EXPECT_EQ(rows.snapshot().bytes_read, 0u);
        EXPECT_EQ(test::settle_log(count, log).records, 4u);
        ASSERT_TRUE(clear_compress_log(log));
        EXPECT_EQ(test::settle_log(rows, log).status, LogStatus::Ready);
        append_text(log, line(5));
        expect_rows_match_file(test::settle_log(rows, log), log);
    }
    // Over the bytes at the first look: nothing is read at all.
    test::write_text(log, header + std::string(100, '\n'));
    CompressLogReader small(Keep::Rows, {.max_bytes = 50, .max_records = 1000});
    EXPECT_EQ(test::settle_log(small, log).status, LogStatus::TooLarge);
    EXPECT_EQ(small.snapshot().bytes_read, 0u);
}

// Forgetting lets the rows go; the next poll reads the whole file again.
TEST(CompressLogReader, ForgetReadsTheFileAgainFromItsStart) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    test::write_text(log, std::string(kCompressLogHeader) + line(1));
    CompressLogReader reader(Keep::Rows);
    EXPECT_EQ(test::settle_log(reader, log).records, 1u);
    reader.forget();
    EXPECT_EQ(reader.snapshot().status, LogStatus::Reading);
    EXPECT_FALSE(reader.snapshot().rows);
    const LogSnapshot& again = test::settle_log(reader, log);
    EXPECT_EQ(again.records, 1u);
    EXPECT_EQ(again.bytes_read, std::filesystem::file_size(log));
}

}  // namespace
}  // namespace qpx::app

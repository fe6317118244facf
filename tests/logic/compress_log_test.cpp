// The compression log: its record format and quoting, appends and clears under the lock, the reader.
#include "logic/compress_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/fakes.h"
#include "common/file_io.h"
#include "logic/compress_log_count.h"

namespace qpx::app {
namespace {

CompressLogRecord record(std::string name, uint64_t original, uint64_t compressed,
                         std::string encoder = "RawZlib") {
    return CompressLogRecord{std::move(name),    640, 480, original, compressed, "Balanced",
                             std::move(encoder), 42};
}

TEST(CompressLogFormat, WritesElevenFieldsQuotedAsRfc4180) {
    const std::string cut = std::string(999, 'e') + "…";
    const std::string long_text = std::string(1000, 'e') + "tail";
    const std::pair<CompressLogRecord, std::string> cases[] = {
        {record("photo.png", 2097152, 524288),
         "\"photo.png\",640,480,2048.0,512.0,4.00,-1536.0,Balanced,RawZlib,42,22:13:20\n"},
        {record("same.png", 2048, 2048),
         "\"same.png\",640,480,2.0,2.0,1.00,+0.0,Balanced,RawZlib,42,22:13:20\n"},
        {record("grew.png", 1000, 2536),
         "\"grew.png\",640,480,1.0,2.5,0.39,+1.5,Balanced,RawZlib,42,22:13:20\n"},
        {record("zero.png", 1024, 0),
         "\"zero.png\",640,480,1.0,0.0,0.00,-1.0,Balanced,RawZlib,42,22:13:20\n"},
        // Quotes doubled, and a field with a comma or line break quoted.
        {record("say \"hi\", ok.png", 1024, 1024, "Solid { r: 1, g: 2, b: 3 }"),
         "\"say \"\"hi\"\", ok.png\",640,480,1.0,1.0,1.00,+0.0,Balanced,"
         "\"Solid { r: 1, g: 2, b: 3 }\",42,22:13:20\n"},
        {record("two\nlines.png", 1024, 1024),
         "\"two\nlines.png\",640,480,1.0,1.0,1.00,+0.0,Balanced,RawZlib,42,22:13:20\n"},
        // A spreadsheet would run these as formulas: an apostrophe goes first.
        {record("=cmd|' /C calc'!A0.png", 1024, 1024),
         "\"'=cmd|' /C calc'!A0.png\",640,480,1.0,1.0,1.00,+0.0,Balanced,RawZlib,42,22:13:20\n"},
        {record("+1.png", 1024, 1024),
         "\"'+1.png\",640,480,1.0,1.0,1.00,+0.0,Balanced,RawZlib,42,22:13:20\n"},
        {record("-1.png", 1024, 1024),
         "\"'-1.png\",640,480,1.0,1.0,1.00,+0.0,Balanced,RawZlib,42,22:13:20\n"},
        {record("@a.png", 1024, 1024),
         "\"'@a.png\",640,480,1.0,1.0,1.00,+0.0,Balanced,RawZlib,42,22:13:20\n"},
        // Ill-formed UTF-8 shows as U+FFFD; encoder texts stop at 1,000 characters.
        {record("bad\xFF.png", 1024, 1024),
         "\"bad\xEF\xBF\xBD.png\",640,480,1.0,1.0,1.00,+0.0,Balanced,RawZlib,42,22:13:20\n"},
        {record("long.png", 1024, 1024, long_text),
         "\"long.png\",640,480,1.0,1.0,1.00,+0.0,Balanced," + cut + ",42,22:13:20\n"},
        {record("exact.png", 1024, 1024, std::string(1000, 'e')),
         "\"exact.png\",640,480,1.0,1.0,1.00,+0.0,Balanced," + std::string(1000, 'e') + ",42,22:13:20\n"},
    };
    for (const auto& [r, line] : cases) EXPECT_EQ(format_log_record(r, 1700000000), line) << r.file_name;
    // The time column is the UTC time of day; a clock before 1970 counts as 0.
    EXPECT_TRUE(format_log_record(record("t.png", 1, 1), 86400 + 3661).ends_with(",01:01:01\n"));
    EXPECT_TRUE(format_log_record(record("t.png", 1, 1), -5).ends_with(",00:00:00\n"));
}

TEST(CompressLogFile, HeaderOnlyForAnEmptyFileAndClearLeavesOnlyTheHeader) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    ASSERT_TRUE(append_compress_log(log, record("a.png", 1024, 512), 0));
    ASSERT_TRUE(append_compress_log(log, record("b.png", 1024, 512), 0));
    const std::string a = "\"a.png\",640,480,1.0,0.5,2.00,-0.5,Balanced,RawZlib,42,00:00:00\n";
    const std::string b = "\"b.png\",640,480,1.0,0.5,2.00,-0.5,Balanced,RawZlib,42,00:00:00\n";
    EXPECT_EQ(test::read_text(log), std::string(kCompressLogHeader) + a + b);
    EXPECT_EQ(kCompressLogHeader.size(), 100u);

    ASSERT_TRUE(clear_compress_log(log));
    EXPECT_EQ(test::read_text(log), kCompressLogHeader);
    ASSERT_TRUE(append_compress_log(log, record("a.png", 1024, 512), 0));
    EXPECT_EQ(test::read_text(log), std::string(kCompressLogHeader) + a);
    // Emptied by hand: the next append writes the header again.
    test::write_text(log, "");
    ASSERT_TRUE(append_compress_log(log, record("b.png", 1024, 512), 0));
    EXPECT_EQ(test::read_text(log), std::string(kCompressLogHeader) + b);
    // Clear creates a missing file; an unreachable folder is an error, not a crash.
    std::filesystem::remove(log);
    ASSERT_TRUE(clear_compress_log(log));
    EXPECT_EQ(test::read_text(log), kCompressLogHeader);
    EXPECT_FALSE(append_compress_log(home.dir() / "no/such/log.csv", record("a.png", 1, 1), 0));
}

// Only a regular file is written: a FIFO (an open for writing would wait for its reader, a write for
// room in its buffer) and a device are refused at once.
TEST(CompressLogFile, RefusesWhatIsNoRegularFile) {
    test::TempHome home;
    std::filesystem::create_directories(home.dir() / "home");
    const std::filesystem::path fifo = home.dir() / "home/fifo.csv", device = home.dir() / "home/null.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", device);
    for (const std::filesystem::path& path : {fifo, device}) {
        const Status appended = append_compress_log(path, record("a.png", 1024, 512), 0);
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error(), path_text(path) + ": Not a regular file");
        const Status cleared = clear_compress_log(path);
        ASSERT_FALSE(cleared);
        EXPECT_EQ(cleared.error(), path_text(path) + ": Not a regular file");
    }
}

// Appends in a process whose files may not grow past `limit` bytes, as on a disk with that much room,
// and exits 0 when the append failed, as it must. For a child process.
[[noreturn]] void append_with_room_for(const std::filesystem::path& log, const CompressLogRecord& r,
                                       uint64_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit small{limit, limit};
    setrlimit(RLIMIT_FSIZE, &small);
    std::_Exit(append_compress_log(log, r, 0) ? 1 : 0);
}

void append_on_a_full_disk(const std::filesystem::path& log, const CompressLogRecord& r, uint64_t limit) {
    EXPECT_EXIT(append_with_room_for(log, r, limit), ::testing::ExitedWithCode(0), "");
}

TEST(CompressLogFile, AFailedAppendLeavesTheFileAsItWasAndTheNextRecordStartsItsOwnLine) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    const std::string b = "\"b.png\",640,480,1.0,0.5,2.00,-0.5,Balanced,RawZlib,42,00:00:00\n";
    ASSERT_TRUE(append_compress_log(log, record("a.png", 1024, 512), 0));
    const std::string before = test::read_text(log);
    // Room for part of the record: the part written is cut off again.
    append_on_a_full_disk(log, record("long.png", 1024, 512, std::string(5000, 'x')), before.size() + 40);
    EXPECT_EQ(test::read_text(log), before);
    // On an empty file, neither a part of the header nor of the record stays.
    const std::filesystem::path fresh = home.dir() / "home/fresh.csv";
    append_on_a_full_disk(fresh, record("a.png", 1024, 512), 60);
    EXPECT_EQ(test::read_text(fresh), "");
    // A file cut mid-record (an older writer, a hand edit): the next record starts on a line of its own.
    test::write_text(log, before + "\"cut.png\",64");
    ASSERT_TRUE(append_compress_log(log, record("b.png", 1024, 512), 0));
    EXPECT_EQ(test::read_text(log), before + "\"cut.png\",64\n" + b);
    EXPECT_EQ(count_log_records(test::read_text(log)), 3u);
}

TEST(CompressLogFile, AppendsAndClearsFromManyThreadsNeverInterleave) {
    test::TempHome home;
    const std::filesystem::path log = home.log_file();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                (void)append_compress_log(
                    log, record("t" + std::to_string(t) + ".png", 1024, 512, std::string(300, 'x')), 0);
                if (t == 0 && i % 50 == 0) (void)clear_compress_log(log);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const auto records = parse_compress_log(test::read_text(log));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0][0], "文件名");  // exactly one header, first
    for (size_t i = 1; i < records.size(); ++i) {
        ASSERT_EQ(records[i].size(), 11u) << i;
        EXPECT_EQ(records[i][0].substr(0, 1), "t");
    }
}

TEST(CompressLogReader, ParsesWhatTheWriterWrites) {
    const std::string text =
        std::string(kCompressLogHeader) +
        format_log_record(record("say \"hi\", ok.png", 1024, 512, "Solid { r: 1, g: 2, b: 3 }"), 0) +
        format_log_record(record("two\r\nlines.png", 1024, 512), 0) + "\r\n" + "a,,\"b\"c,\"\"\"\"";
    const auto records = parse_compress_log(text);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].size(), 11u);
    EXPECT_EQ(records[1][0], "say \"hi\", ok.png");
    EXPECT_EQ(records[1][8], "Solid { r: 1, g: 2, b: 3 }");
    EXPECT_EQ(records[1][6], "-0.5");
    EXPECT_EQ(records[2][0], "two\r\nlines.png");  // a line break inside quotes is no new record
    EXPECT_EQ(records[2].size(), 11u);
    EXPECT_EQ(records[3], std::vector<std::string>{""});  // an empty line
    EXPECT_EQ(records[4],
              (std::vector<std::string>{"a", "", "bc", "\""}));  // text after a closing quote kept
    EXPECT_EQ(count_log_records(text), 4u);
    // An unclosed quote runs to the end of the text.
    EXPECT_EQ(parse_compress_log("\"open\nstill,open\nx").size(), 1u);
    EXPECT_EQ(count_log_records("文件名,x\n\"a\nb\",1\n"), 1u);
}

// A row shows a bounded part of its record, whatever the record's length: the fields of its first
// kShownRecordBytes bytes (never cut inside a character), at most as many as asked for.
TEST(CompressLogReader, ARowShowsABoundedPartOfItsRecord) {
    const std::string written = format_log_record(record("a.png", 1024, 512), 0);
    const std::string_view one = std::string_view(written).substr(0, written.size() - 1);  // its line feed
    const std::string huge_field = "\"" + std::string(8 << 20, 'x') + "\",1";
    const std::string wide_chars = std::string(kShownRecordBytes - 1, 'y') + "文件";
    std::vector<size_t> whole;  // the writer's record's fields
    for (const std::string& f : parse_csv_fields(one)) whole.push_back(f.size());
    ASSERT_EQ(whole.size(), 11u);
    const struct {
        const char* what;
        std::string record;
        size_t max_fields;
        std::vector<size_t> sizes;  // of the fields shown
    } cases[] = {
        {"the writer's record", std::string(one), 64, whole},
        {"more fields than asked", std::string(one), 3, {whole[0], whole[1], whole[2]}},
        {"a field of 8 MiB", huge_field, 64, {kShownRecordBytes - 1}},
        {"a million fields", std::string(1'000'000, ','), 64, std::vector<size_t>(64, 0)},
        {"a character at the cut", wide_chars, 64, {kShownRecordBytes - 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> fields = shown_csv_fields(c.record, c.max_fields);
        std::vector<size_t> sizes;
        for (const std::string& f : fields) sizes.push_back(f.size());
        EXPECT_EQ(sizes, c.sizes);
    }
}

}  // namespace
}  // namespace qpx::app

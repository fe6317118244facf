// The converter's list: adding many files at once, removing and clearing in step with its set of
// paths, each file's size read once; and the batch's rows with the lookups the page makes per frame.
#include "logic/input_list.h"

#include <gtest/gtest.h>

#include "app/fakes.h"
#include "logic/batch_rows.h"

namespace qpx::app {
namespace {

using Paths = std::vector<std::filesystem::path>;

Paths numbered(const std::string& folder, size_t first, size_t count) {
    Paths out;
    for (size_t i = first; i < first + count; ++i) out.push_back(folder + "/p" + std::to_string(i) + ".png");
    return out;
}

TEST(InputList, ManyFilesJoinOnceAgainstTheListBeforeTheAdd) {
    InputList list;
    EXPECT_EQ(list.add(numbered("/a", 0, 10'000)), 10'000u);
    // 10,000 more: half of them listed already, under other spellings of the same paths.
    Paths second = numbered("/a/.", 5'000, 5'000);
    for (Paths more = numbered("/a", 10'000, 5'000); const auto& p : more) second.push_back(p);
    second.push_back("//a//p3.png/");
    EXPECT_EQ(list.add(second), 5'000u);
    ASSERT_EQ(list.size(), 15'000u);
    EXPECT_EQ(list[9'999], "/a/p9999.png");
    EXPECT_EQ(list[10'000], "/a/p10000.png");  // in the order given
    EXPECT_EQ(list[14'999], "/a/p14999.png");
    EXPECT_TRUE(list.contains("/a/./p14999.png"));
    EXPECT_FALSE(list.contains("/A/p1.png"));       // case counts
    EXPECT_FALSE(list.contains("/b/../a/p1.png"));  // so does ".."

    // Equal paths of one add both join (only entries listed before it count); the list's own
    // entries keep their order.
    EXPECT_EQ(list.add(Paths{"/n.png", "/./n.png", "/a/p0.png"}), 2u);
    EXPECT_EQ(list.size(), 15'002u);
    EXPECT_EQ(list[15'001], "/./n.png");
}

// Files added one at a time (a drop or a pick of one file each) cost what that file does, not a copy of
// the list: the list's storage grows by doubling, so 10,000 single adds move it a dozen times or so.
TEST(InputList, OneFileAtATimeDoesNotCopyTheListEachTime) {
    InputList list;
    size_t moves = 0;
    for (size_t i = 0; i < 10'000; ++i) {
        const size_t capacity = list.paths().capacity();
        ASSERT_EQ(list.add(numbered("/a", i, 1)), 1u);
        if (list.paths().capacity() != capacity) ++moves;
    }
    EXPECT_LE(moves, 20u);
}

TEST(InputList, RemovingAndClearingKeepTheSetInStep) {
    InputList list{"/x/a.png", "/x/b.png", "/x//a.png"};  // two entries of one path
    ASSERT_EQ(list.size(), 3u);
    list.remove(0);
    EXPECT_TRUE(list.contains("/x/a.png"));  // the other entry still lists it
    EXPECT_EQ(list.add(Paths{"/x/a.png"}), 0u);
    list.remove(1);
    EXPECT_FALSE(list.contains("/x/a.png"));
    EXPECT_EQ(list.paths(), (Paths{"/x/b.png"}));
    list.remove(7);  // no such row: nothing
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.add(Paths{"/x/a.png", "/x/b.png"}), 1u);  // removed, so it joins again
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.contains("/x/b.png"));
    EXPECT_EQ(list.add(Paths{"/x/b.png"}), 1u);
}

TEST(InputList, EachSizeIsReadOnceAndStaysWithItsRow) {
    test::TempHome home;
    const std::filesystem::path a = home.dir() / "a.png", b = home.dir() / "b.png", c = home.dir() / "c.png";
    test::write_text(a, "12345");
    test::write_text(b, "123");
    InputList list{a, b, c};
    EXPECT_EQ(list.sizes_read(), 0u);  // nothing read by adding
    EXPECT_EQ(list.file_size(0), 5u);
    EXPECT_EQ(list.file_size(2), std::nullopt);  // missing
    EXPECT_EQ(list.sizes_read(), 2u);
    test::write_text(a, "123456789");
    test::write_text(c, "1");
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(list.file_size(0), 5u);
        EXPECT_EQ(list.file_size(2), std::nullopt);
    }
    EXPECT_EQ(list.sizes_read(), 2u);
    list.remove(0);  // the sizes move with their rows
    EXPECT_EQ(list.file_size(1), std::nullopt);
    EXPECT_EQ(list.sizes_read(), 2u);
    EXPECT_EQ(list.file_size(0), 3u);
    EXPECT_EQ(list.sizes_read(), 3u);
}

BatchRow row(const std::filesystem::path& input, bool ok, double ratio, uint64_t original,
             uint64_t compressed) {
    BatchRow r;
    r.result.input_path = input;
    r.result.ok = ok;
    r.result.ratio = ratio;
    r.result.original_size = original;
    r.result.compressed_size = compressed;
    return r;
}

TEST(BatchRows, LastRowOfEachInputAndTheAverageSumsKeptAsRowsArrive) {
    BatchRows rows;
    rows.push_back(row("/d/a.png", true, 2.0, 1000, 500));
    rows.push_back(row("/d/b.png", false, 0.0, 0, 0));
    rows.push_back(row("/d//a.png", true, 4.0, 400, 100));
    rows.push_back(row("/d/c.png", true, 0.0, 10, 0));  // no ratio: not counted
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_TRUE(rows.last_for("/d/./a.png"));
    EXPECT_EQ(rows.last_for("/d/./a.png"), &rows[2]);
    EXPECT_EQ(rows.last_for("/d/b.png"), &rows[1]);
    EXPECT_EQ(rows.last_for("/d/x.png"), nullptr);
    EXPECT_EQ(rows.totals().counted, 2u);
    EXPECT_DOUBLE_EQ(rows.totals().ratio_sum, 6.0);
    EXPECT_EQ(rows.totals().size_change, -800);
    EXPECT_EQ(rows.converted_without_log(), 0u);
    BatchRow unlogged = row("/d/e.png", true, 1.0, 10, 10);
    unlogged.result.log_error = "/h/log.csv: No space left on device";
    rows.push_back(unlogged);
    EXPECT_EQ(rows.converted_without_log(), 1u);
    rows.clear();
    EXPECT_EQ(rows.converted_without_log(), 0u);
    EXPECT_EQ(rows.last_for("/d/a.png"), nullptr);
    EXPECT_EQ(rows.totals().counted, 0u);
    EXPECT_EQ(rows.totals().size_change, 0);
}

}  // namespace
}  // namespace qpx::app

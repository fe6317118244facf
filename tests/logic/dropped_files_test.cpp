// What a drop on the window does, and path equality.
#include "logic/dropped_files.h"

#include <gtest/gtest.h>

namespace qpx::app {
namespace {

using Paths = std::vector<std::filesystem::path>;

// A bare ".qpx" counts, although std::filesystem sees no extension in such a name, so the test is
// on the end of the text. A trailing space already makes it another name.
TEST(DroppedFiles, QpxNamesAreRecognisedWhateverTheirCase) {
    for (const char* yes : {"a.qpx", "A.QPX", "/x/y.Qpx", ".qpx", "图.qPx"})
        EXPECT_TRUE(is_qpx_name(yes)) << yes;
    for (const char* no : {"a.qpx.png", "qpx", "a.qp", "a_qpx", "a.qpx ", ""})
        EXPECT_FALSE(is_qpx_name(no)) << no;
}

TEST(DroppedFiles, PathsCompareComponentByComponent) {
    // Repeated slashes, inner "." parts and a trailing slash make no difference.
    const std::pair<const char*, const char*> same[] = {{"/a/b.png", "/a//b.png"},
                                                        {"/a/b/", "/a/b"},
                                                        {"/a/./b", "/a/b"},
                                                        {"a/b", "a/./b"},
                                                        {"./a", "./a"},
                                                        {"//a", "/a"},
                                                        {"/./a", "/a"},
                                                        {"", ""}};
    // Case matters, ".." is not resolved, and a leading "./" on a relative path is kept. The last
    // two pairs make sure that the separator itself counts.
    const std::pair<const char*, const char*> different[] = {
        {"/a/b.png", "/a/B.png"}, {"/a/../b", "/b"}, {"a/b", "/a/b"}, {"./a", "a"},
        {"/a/b", "/a/b/c"},       {"/", ""},         {"a b", "a/b"},  {"ab", "a/b"}};
    for (auto [a, b] : same) {
        EXPECT_TRUE(same_path(a, b)) << a << " " << b;
        // same_path and path_key must agree on each pair, or a lookup by key would give another
        // answer than a direct comparison.
        EXPECT_EQ(path_key(a), path_key(b)) << a << " " << b;
    }
    for (auto [a, b] : different) {
        EXPECT_FALSE(same_path(a, b)) << a << " " << b;
        EXPECT_NE(path_key(a), path_key(b)) << a << " " << b;
    }
    // Text only: the files need not exist, and a link is not followed.
    EXPECT_EQ(path_key("/no/such//dir/./x.png/"), "/no/such/dir/x.png");
    // Dropping "x/.." would be wrong if x were a link to another folder, so the text stays as it
    // is.
    EXPECT_EQ(path_key("./x/../y"), "./x/../y");
}

// On this tab .qpx files are passed over, whatever their case, and left out of the count: three
// dropped, two added.
TEST(DroppedFiles, ConverterTabListsEveryNonQpxFileOnce) {
    InputList list;
    DropOutcome o = apply_dropped_files({"/d/a.png", "/d/b.txt", "/d/c.QPX"}, Tab::ToQpx, list);
    EXPECT_EQ(list.paths(), (Paths{"/d/a.png", "/d/b.txt"}));
    EXPECT_EQ(o.status, "Added 2 files");
    EXPECT_FALSE(o.open_in_viewer);

    // Already listed (as a path, not as text): not appended, but counted.
    o = apply_dropped_files({"/d//a.png"}, Tab::ToQpx, list);
    // The status counts the files accepted from the drop, not the growth of the list, so it says 1
    // while the size stays 2.
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(o.status, "Added 1 files");

    // The same new file twice in one drop is appended twice: only entries listed before count.
    o = apply_dropped_files({"/e/n.png", "/e/n.png", ""}, Tab::ToQpx, list);
    // Two entries were there and the repeated name adds two more; the empty path is neither listed
    // nor counted.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(o.status, "Added 2 files");
}

// The first .qpx in drop order wins, even behind other files. Later ones are ignored, and the
// converter's list is left alone.
TEST(DroppedFiles, ViewerTabOpensTheFirstQpxFile) {
    InputList list;
    DropOutcome o = apply_dropped_files({"/d/x.png", "/d/one.qpx", "/d/two.qpx"}, Tab::Viewer, list);
    EXPECT_EQ(o.open_in_viewer, std::filesystem::path("/d/one.qpx"));
    EXPECT_EQ(o.status, "Opened: /d/one.qpx");
    EXPECT_TRUE(list.empty());
}

TEST(DroppedFiles, OtherTabsIgnoreDrops) {
    InputList list;
    for (Tab tab : {Tab::Changelog, Tab::Diagnostics}) {
        DropOutcome o = apply_dropped_files({"/d/a.png", "/d/b.qpx"}, tab, list);
        EXPECT_FALSE(o.status);
        EXPECT_FALSE(o.open_in_viewer);
    }
    // A drop with nothing usable for its tab also gives no status, rather than a count of zero.
    EXPECT_FALSE(apply_dropped_files({"/d/a.png"}, Tab::Viewer, list).status);
    EXPECT_FALSE(apply_dropped_files({"/d/a.qpx"}, Tab::ToQpx, list).status);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qpx::app

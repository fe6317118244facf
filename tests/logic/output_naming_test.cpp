// The output naming rule.
#include "logic/output_naming.h"

#include <gtest/gtest.h>

namespace qpx::app {
namespace {

TEST(OutputNaming, FollowsTheTable) {
    struct Case {
        const char* input;
        bool same_as_source;
        bool add_suffix;
        const char* folder;
        const char* expected;
    };
    const Case cases[] = {
        {"/in/photo.png", true, false, "/out", "/in/photo.qpx"},
        {"/in/photo.png", true, true, "/out", "/in/photo_qpx.qpx"},
        {"/in/photo.png", false, false, "/out", "/out/photo.qpx"},
        {"/in/photo.png", false, true, "/out", "/out/photo_qpx.qpx"},
        {"/in/photo.final.PNG", true, false, "", "/in/photo.final.qpx"},  // the last extension only
        {"/in/photo.final.png", false, true, "/out/", "/out/photo.final_qpx.qpx"},
        {"/in/scan", true, false, "", "/in/scan.qpx"},  // no extension
        {"/in/scan", true, true, "", "/in/scan_qpx.qpx"},
        {"/in/.hidden", true, false, "", "/in/.hidden.qpx"},  // a leading dot is no extension
        {"/in/my holiday 2024.jpeg", false, false, "/out dir", "/out dir/my holiday 2024.qpx"},
        {"/相册/春节 照片.webp", true, true, "", "/相册/春节 照片_qpx.qpx"},
        {"/in/春节.照片.gif", false, false, "/输出", "/输出/春节.照片.qpx"},
        {"photo.png", true, false, "", "photo.qpx"},              // relative, next to the source
        {"/in/photo.png", false, false, "", "photo.qpx"},         // empty folder: the working directory
        {"/in/bad\xFF.png", true, false, "", "/in/bad\xFF.qpx"},  // the name's own bytes
        {"/in/", true, false, "", "/in/.qpx"},                    // no file name: an empty stem
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_path_for(c.input, c.same_as_source, c.add_suffix, c.folder).native(), c.expected)
            << c.input << " " << c.same_as_source << c.add_suffix << " " << c.folder;
    }
}

}  // namespace
}  // namespace qpx::app

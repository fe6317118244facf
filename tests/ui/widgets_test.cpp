// Widget helpers measured in a real font: text elided in the middle.
#include <gtest/gtest.h>

#include "common/utf8.h"
#include "headless.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Lays out a headless frame and runs elide_middle on long paths and on a plain alphabet, because
// widths exist only once a real font is loaded. Each result is cut at its ellipsis, and the two
// halves are compared with the start and end of the source text. A text that already fits, or is
// empty, must come back unchanged.
TEST(ElideMiddle, KeepsBothEndsAndFitsTheWidth) {
    test::HeadlessGui gui(true);
    struct Case {
        std::string text;
        float width;
    };
    const Case cases[] = {
        {"/home/user/pictures/holiday/2024/beach_panorama_final_version.png", 200.0f},
        {"/家/用户/图片/假期/二〇二四年/海滩全景最终版本的照片文件.png", 150.0f},
        {"/home/写真/ふじさん_🗻_summit_photo.png", 120.0f},
        {"abcdefghijklmnopqrstuvwxyz", 1.0f},  // not even the ellipsis fits: the ellipsis alone
    };
    gui.frame([&] {
        for (const Case& c : cases) {
            const std::string e = ui::elide_middle(c.text, c.width);
            EXPECT_TRUE(is_valid_utf8(e)) << c.text;
            EXPECT_NE(e, c.text);
            ASSERT_NE(e.find("…"), std::string::npos) << e;
            const std::string head = e.substr(0, e.find("…"));
            // The ellipsis is 3 bytes in UTF-8. Had the search failed, npos + 3 would wrap to 2,
            // hence the ASSERT above.
            const std::string tail = e.substr(e.find("…") + std::string("…").size());
            EXPECT_EQ(c.text.rfind(head, 0), 0u) << e;
            const bool tail_kept =
                c.text.size() >= tail.size() && c.text.compare(c.text.size() - tail.size(), tail.size(), tail) == 0;
            EXPECT_TRUE(tail_kept) << e;
            if (e != "…") {
                EXPECT_LE(ui::text_size(e).x, c.width) << e;
                // Sizes are in bytes, so the slack of 4 is one longest UTF-8 character.
                EXPECT_GE(head.size() + 4, tail.size()) << e;  // head and tail take turns
            }
        }
        const std::string fits = "short.png";
        EXPECT_EQ(ui::elide_middle(fits, 500.0f), fits);
        EXPECT_EQ(ui::elide_middle("", 10.0f), "");
    });
}

}  // namespace
}  // namespace qpx::app

// The X11 layer's connections: X errors on them are recorded, not fatal, and errors on connections
// of other parts of the program still reach the handler those installed.
#include <gtest/gtest.h>

#include <atomic>

#include "x11/connection.h"

namespace qpx::platform {
namespace {

std::atomic<int> g_others_errors{0};

int count_error(Display*, XErrorEvent*) {
    ++g_others_errors;
    return 0;
}

constexpr Window kNoSuchWindow = 0x7FFFFF;

TEST(XConnectionErrors, RecordedOnceAndPassedOnForOthers) {
    XSetErrorHandler(count_error);  // someone else's handler, there before ours
    Result<std::unique_ptr<XConnection>> opened = XConnection::open({});
    ASSERT_TRUE(opened) << opened.error();
    XConnection& c = **opened;

    XDestroyWindow(c.display(), kNoSuchWindow);
    const std::optional<XFailure> f = c.sync_error();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, BadWindow);
    EXPECT_NE(f->text.find("BadWindow"), std::string::npos) << f->text;
    EXPECT_FALSE(c.sync_error());  // reported once

    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    XDestroyWindow(other, kNoSuchWindow);
    XSync(other, 0);
    EXPECT_EQ(g_others_errors.load(), 1);
    XCloseDisplay(other);
}

// Another part of the program puts Xlib's default handler back (which would end the process on an
// error); the connection's next wait installs ours again.
TEST(XConnectionErrors, HandlerComesBackAfterAReset) {
    Result<std::unique_ptr<XConnection>> opened = XConnection::open({});
    ASSERT_TRUE(opened) << opened.error();
    XConnection& c = **opened;
    XSetErrorHandler(nullptr);
    c.wait_for_input(0);
    XDestroyWindow(c.display(), kNoSuchWindow);
    const std::optional<XFailure> f = c.sync_error();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, BadWindow);
}

}  // namespace
}  // namespace qpx::platform

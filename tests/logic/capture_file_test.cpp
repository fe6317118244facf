// A capture's file: its write beside the caller with the end taken later, and the name a capture saved
// without its dialog takes beside the files already there.
#include "logic/capture_file.h"

#include <gtest/gtest.h>

#include "app/fakes.h"
#include "logic/worker.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

TEST(CaptureFile, AnUnusedNameNeverReplacesAFile) {
    test::TempHome home;
    const fs::path dir = home.dir() / "shots";
    fs::create_directories(dir);
    const struct {
        const char* name;
        std::vector<std::string> present;  // in the folder before
        std::string wanted;
        std::string given;
    } cases[] = {
        {"free", {}, "screenshot_1.qpx", "screenshot_1.qpx"},
        {"taken", {"screenshot_1.qpx"}, "screenshot_1.qpx", "screenshot_1-2.qpx"},
        {"taken twice", {"screenshot_1.qpx", "screenshot_1-2.qpx"}, "screenshot_1.qpx", "screenshot_1-3.qpx"},
        {"by a folder", {"截图_2.qpx/"}, "截图_2.qpx", "截图_2-2.qpx"},
        {"by a dangling link", {"s.qpx@"}, "s.qpx", "s-2.qpx"},
        {"without an extension", {"shot"}, "shot", "shot-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const std::string& p : c.present) {
            if (p.ends_with('/')) {
                fs::create_directories(dir / p.substr(0, p.size() - 1));
            } else if (p.ends_with('@')) {
                fs::create_symlink(dir / "nowhere", dir / p.substr(0, p.size() - 1));
            } else {
                test::write_text(dir / p, "x");
            }
        }
        const Result<fs::path> given = unused_capture_path(dir, c.wanted);
        ASSERT_TRUE(given) << given.error();
        EXPECT_EQ(*given, dir / c.given);
    }
    EXPECT_EQ(*unused_capture_path({}, "a.qpx"), fs::path("a.qpx"));  // the working directory
}

// The write's end is taken once; a failed write names the file and the reason, and writes nothing.
// Without a thread spawner it is written at once.
TEST(CaptureFile, TheWritesEndIsTakenOnce) {
    test::TempHome home;
    test::FakeSpawner spawner;
    auto stream = std::make_shared<const Bytes>(Bytes{1, 2, 3});
    for (platform::ThreadSpawner* threads :
         {static_cast<platform::ThreadSpawner*>(&spawner), static_cast<platform::ThreadSpawner*>(nullptr)}) {
        SCOPED_TRACE(threads ? "on a worker" : "here");
        CaptureWrite write;
        const fs::path good = home.dir() / "a.qpx", bad = home.dir() / "missing/a.qpx";
        fs::remove(good);
        start_capture_write(write, good, stream, threads);
        EXPECT_TRUE(writing_capture(write));
        EXPECT_EQ(write.target, good);
        start_capture_write(write, bad, stream, threads);  // one write at a time: nothing
        EXPECT_EQ(write.target, good);
        join_worker(write.thread);
        EXPECT_TRUE(capture_write_ended(write));
        const std::optional<Status> end = take_capture_write(write);
        ASSERT_TRUE(end);
        EXPECT_TRUE(*end);
        EXPECT_FALSE(writing_capture(write));
        EXPECT_FALSE(take_capture_write(write));
        EXPECT_EQ(fs::file_size(good), 3u);

        start_capture_write(write, bad, stream, threads);
        join_worker(write.thread);
        const std::optional<Status> failed = take_capture_write(write);
        ASSERT_TRUE(failed);
        ASSERT_FALSE(*failed);
        EXPECT_EQ(failed->error(), bad.string() + ": No such file or directory");
    }
}

}  // namespace
}  // namespace qpx::app

// The atomic writer: its temporaries (bounded names, unnamed where the file system allows, stale ones
// of killed writes removed, nobody else's), writes killed or failed half-way, and the folder probe.
#include "common/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <set>

#include "app/fakes.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

constexpr TempFile kBothKinds[] = {TempFile::Unnamed, TempFile::Named};

const char* kind_name(TempFile kind) {
    return kind == TempFile::Unnamed ? "unnamed" : "named";
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::vector<uint8_t> bytes(size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}

class FileWrite : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir); }
    qpx::test::TempHome home;
    fs::path dir = home.dir() / "out";
};

TEST_F(FileWrite, EveryLegalNameIsWrittenAndNoTemporaryStays) {
    for (TempFile kind : kBothKinds) {
        SCOPED_TRACE(kind_name(kind));
        for (size_t length : {5, 100, 233, 234, 255}) {
            const std::string name = std::string(length - 4, kind == TempFile::Unnamed ? 'u' : 'n') + ".qpx";
            ASSERT_TRUE(write_file_atomic(dir / name, std::string_view("first"), kind)) << length;
            ASSERT_TRUE(write_file_atomic(dir / name, std::string_view("second"), kind)) << length;
            EXPECT_EQ(qpx::test::read_text(dir / name), "second");
        }
    }
    EXPECT_EQ(names_in(dir).size(), 10u);  // the outputs and nothing else
    const Status too_long = write_file_atomic(dir / (std::string(252, 'x') + ".qpx"), std::string_view("x"));
    ASSERT_FALSE(too_long);
    EXPECT_TRUE(too_long.error().ends_with(": File name too long")) << too_long.error();
}

TEST(TempFileName, IsBoundedAndHoldsNoPathSeparator) {
    EXPECT_EQ(temp_file_name("box-7", 1234, 0xBEEF), ".qpx-box-7-1234-0000beef.tmp");
    const std::string odd = temp_file_name(std::string(300, 'h') + "/é", INT64_MAX, 0xFFFFFFFF);
    EXPECT_LE(odd.size(), 102u);
    EXPECT_EQ(odd.find('/'), std::string::npos);
    EXPECT_EQ(temp_file_name("a/b\xC3\xA9", 1, 2), ".qpx-a_b__-1-00000002.tmp");
    EXPECT_FALSE(temp_host_name().empty());
}

// Writes 1 MiB to `target` and is killed (SIGKILL) once its file holds 4 KiB: the write stops in the
// middle, as when the user kills the program. For a child process.
[[noreturn]] void write_until_killed(const fs::path& target, TempFile kind) {
    std::signal(SIGXFSZ, [](int) { std::raise(SIGKILL); });
    const rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    (void)write_file_atomic(target, bytes(1 << 20, 7), kind);
    std::_Exit(0);
}

void write_killed_midway(const fs::path& target, TempFile kind) {
    EXPECT_EXIT(write_until_killed(target, kind), ::testing::KilledBySignal(SIGKILL), "");
}

TEST_F(FileWrite, AKilledUnnamedWriteLeavesNothing) {
    qpx::test::write_text(dir / "photo.qpx", "old");
    write_killed_midway(dir / "photo.qpx", TempFile::Unnamed);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"photo.qpx"});
    EXPECT_EQ(qpx::test::read_text(dir / "photo.qpx"), "old");
}

TEST_F(FileWrite, TheNextNamedWriteRemovesOnlyStaleTemporariesOfThisHost) {
    qpx::test::write_text(dir / "photo.qpx", "old");
    write_killed_midway(dir / "photo.qpx", TempFile::Named);
    std::set<std::string> left = names_in(dir);
    left.erase("photo.qpx");
    ASSERT_EQ(left.size(), 1u);
    const std::string killed = *left.begin();
    EXPECT_TRUE(killed.starts_with(".qpx-" + temp_host_name() + "-")) << killed;
    EXPECT_EQ(qpx::test::read_text(dir / "photo.qpx"), "old");

    // The killed process's id, read back from its temporary's name.
    const std::string rest = killed.substr(5 + temp_host_name().size() + 1);
    const int64_t dead = std::stoll(rest.substr(0, rest.find('-')));
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(kStaleTempAgeSeconds + 60);
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    const std::vector<Case> cases = {
        {killed, true, true},
        {temp_file_name(temp_host_name(), dead, 1), false, false},  // too young: the kill was just now
        {temp_file_name("another-machine", dead, 2), true, false},  // a shared folder, another host's write
        {temp_file_name(temp_host_name(), getpid(), 3), true, false},  // its process still runs
        {".qpx-notes.tmp", true, false},                               // not a temporary's name
        {"photo.qpx.tmp", true, false},
    };
    for (const Case& c : cases) {
        if (c.name != killed) qpx::test::write_text(dir / c.name, "partial");
        if (c.old) fs::last_write_time(dir / c.name, old);
    }
    ASSERT_TRUE(write_file_atomic(dir / "other.qpx", std::string_view("new"), TempFile::Named));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_EQ(qpx::test::read_text(dir / "other.qpx"), "new");
}

TEST_F(FileWrite, AFailedWriteKeepsTheOldFileAndRemovesItsTemporary) {
    qpx::test::write_text(dir / "photo.qpx", "old");
    for (TempFile kind : kBothKinds) {
        SCOPED_TRACE(kind_name(kind));
        // The file-size limit fails the write part-way, as a full disk would.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        const Status s = write_file_atomic(dir / "photo.qpx", bytes(1 << 16, 1), kind);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), (dir / "photo.qpx").string() + ": File too large");
        EXPECT_EQ(names_in(dir), std::set<std::string>{"photo.qpx"});
        EXPECT_EQ(qpx::test::read_text(dir / "photo.qpx"), "old");
    }
}

// Exits 0 when the probe of `dir` says "Permission denied" for a user who cannot override
// permissions, with either kind of temporary. For a child process.
[[noreturn]] void probe_without_permission_override(const fs::path& dir) {
    if (!qpx::test::drop_permission_override()) std::_Exit(2);
    for (TempFile kind : kBothKinds) {
        const Status s = probe_folder_writable(dir, kind);
        if (s || s.error() != "Permission denied") std::_Exit(1);
    }
    std::_Exit(0);
}

TEST_F(FileWrite, TheFolderProbeSaysWhyAFolderCannotBeWrittenAndLeavesNothing) {
    qpx::test::write_text(dir / "a file", "x");
    for (TempFile kind : kBothKinds) {
        SCOPED_TRACE(kind_name(kind));
        EXPECT_TRUE(probe_folder_writable(dir, kind));
        const Status missing = probe_folder_writable(dir / "missing", kind);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "No such file or directory");
        const Status not_folder = probe_folder_writable(dir / "a file", kind);
        ASSERT_FALSE(not_folder);
        EXPECT_EQ(not_folder.error(), "Not a directory");
    }
    EXPECT_EQ(names_in(dir), std::set<std::string>{"a file"});
    // A read-only folder, for a user without the right to override permissions.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    EXPECT_EXIT(probe_without_permission_override(dir), ::testing::ExitedWithCode(0), "");
    chmod(dir.c_str(), 0755);
}

}  // namespace
}  // namespace qpx::app

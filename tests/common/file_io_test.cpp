// The atomic writer: its temporaries (bounded names, unnamed where the file system allows, stale ones
// of killed writes removed, nobody else's), writes killed or failed half-way, and the folder probe.
#include "common/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "app/fakes.h"

namespace {

// The reason every linkat of this test program fails while it is not 0, and the calls made.
std::atomic<int> g_linkat_error{0};
std::atomic<int> g_linkat_calls{0};

}  // namespace

// This program's linkat, in place of the C library's for the writer under test: the system call
// itself, or the failure the test chose.
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
    g_linkat_calls.fetch_add(1);
    if (const int err = g_linkat_error.load()) {
        errno = err;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}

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

// A read asks its stop test between pieces of 64 KiB: once it says true the read ends, stopped.
TEST_F(FileWrite, AReadEndsWhenItsStopSaysSo) {
    ASSERT_TRUE(write_file_atomic(dir / "a.bin", bytes(300000, 7)));
    int asked = 0;
    Result<std::vector<uint8_t>> stopped =
        read_regular_file(dir / "a.bin", std::numeric_limits<uint64_t>::max(), [&] { return ++asked == 3; });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.stopped());
    EXPECT_EQ(asked, 3);
    Result<std::vector<uint8_t>> whole =
        read_regular_file(dir / "a.bin", std::numeric_limits<uint64_t>::max(), [] { return false; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, bytes(300000, 7));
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

TEST_F(FileWrite, TheFirstWriteIntoAFolderRemovesOnlyStaleTemporariesOfThisHost) {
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

// A temporary of this host whose process is gone (no process id reaches a billion) and which is old
// enough to be removed.
void put_stale_temporary(const fs::path& path) {
    qpx::test::write_text(path, "partial");
    fs::last_write_time(path,
                        fs::file_time_type::clock::now() - std::chrono::seconds(kStaleTempAgeSeconds + 60));
}

// The folder is listed at the first write into it, with either kind of temporary (an unnamed one
// leaves a named temporary when killed between its naming and its rename), and not at later writes.
TEST_F(FileWrite, StaleTemporariesAreSweptAtTheFirstWriteIntoAFolderOnly) {
    for (TempFile kind : kBothKinds) {
        SCOPED_TRACE(kind_name(kind));
        const fs::path folder = dir / kind_name(kind);
        const fs::path first = folder / temp_file_name(temp_host_name(), 999'999'999, 1);
        const fs::path second = folder / temp_file_name(temp_host_name(), 999'999'999, 2);
        put_stale_temporary(first);
        ASSERT_TRUE(write_file_atomic(folder / "a.qpx", std::string_view("a"), kind));
        EXPECT_FALSE(fs::exists(first));
        put_stale_temporary(second);
        ASSERT_TRUE(write_file_atomic(folder / "b.qpx", std::string_view("b"), kind));
        ASSERT_TRUE(write_file_atomic(folder / "a.qpx", std::string_view("c"), kind));
        EXPECT_TRUE(fs::exists(second));  // not listed again
        // The same folder written through another spelling of its path is not listed again either.
        ASSERT_TRUE(write_file_atomic(folder / "." / "d.qpx", std::string_view("d"), kind));
        EXPECT_TRUE(fs::exists(second));
        EXPECT_EQ(qpx::test::read_text(folder / "a.qpx"), "c");
    }
}

// Whatever stops the unnamed temporary from being named, the file is written through a named one.
TEST_F(FileWrite, AnUnnamedTemporaryThatCannotBeNamedIsWrittenAsANamedOne) {
    const int probe = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
    ::close(probe);
    for (int err : {EACCES, EOPNOTSUPP, ENOSYS, EMLINK, EXDEV, EEXIST, EIO, ENOENT, EPERM}) {
        SCOPED_TRACE(std::strerror(err));
        g_linkat_error = err;
        g_linkat_calls = 0;
        const Status s = write_file_atomic(dir / "photo.qpx", std::string_view(std::strerror(err)));
        g_linkat_error = 0;
        ASSERT_TRUE(s) << s.error();
        EXPECT_GE(g_linkat_calls.load(), 1);  // the unnamed temporary was made and its naming failed
        EXPECT_EQ(qpx::test::read_text(dir / "photo.qpx"), std::strerror(err));
        EXPECT_EQ(names_in(dir), std::set<std::string>{"photo.qpx"});
    }
    // Named as usual again.
    g_linkat_calls = 0;
    ASSERT_TRUE(write_file_atomic(dir / "photo.qpx", std::string_view("named")));
    EXPECT_EQ(g_linkat_calls.load(), 1);
    EXPECT_EQ(qpx::test::read_text(dir / "photo.qpx"), "named");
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

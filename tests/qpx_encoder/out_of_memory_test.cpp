// Memory running out is an error, not the end of the process: decode entries asked for more than the
// process may have fail with "Out of memory: ...", and payloads too short for their image fail before
// the image is allocated. Each case runs in a child process whose address space is capped at 2 GB.
// The sanitizers reserve far more address space than that, so these tests do not run under them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "bytes.h"
#include "qpx/codec.h"
#include "sanitizers.h"
#include "stream_builders.h"

namespace qpx {
namespace {

using test::bytes_of;

constexpr rlim_t kChildAddressSpace = rlim_t{2} << 30;

// Runs `fn` in a child process limited to 2 GB of address space; returns the text it gives, or how
// the child ended when it gave none.
std::string in_small_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        close(fds[0]);
        const rlimit limit{kChildAddressSpace, kChildAddressSpace};
        setrlimit(RLIMIT_AS, &limit);
        const std::string text = fn();
        const ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == ssize_t(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return text;
}

std::string decode_text(const Bytes& stream) {
    auto r = decode_image(stream);
    return r ? "decoded" : r.error();
}

class OutOfMemory : public testing::Test {
protected:
    void SetUp() override {
#ifdef QPX_UNDER_ASAN
        GTEST_SKIP() << "the sanitizers reserve more address space than the child may have";
#endif
    }
};

// 2,700,000,000 bytes: under the 4 GiB decode limit, beyond the child's 2 GB.
constexpr uint16_t kSide = 30000;

TEST_F(OutOfMemory, ClaimingTooMuchIsAnError) {
    // 20 bytes: a raw compact header and zlib's 8-byte stream of nothing (a valid, black image), then 3
    // bytes after it.
    const Bytes empty_zlib = bytes_of({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    const Bytes twenty = test::cat(test::compact_stream(0x80, kSide, kSide, empty_zlib), Bytes(3, 0));
    ASSERT_EQ(twenty.size(), 20u);
    const std::string oom = "Out of memory: 2700000000 bytes for a 30000x30000 image";
    EXPECT_EQ(in_small_child([&] { return decode_text(twenty); }), oom);
    // A striped stream of one stripe of no rows: nothing to inflate, the image still needs the memory.
    const Bytes striped = test::striped_stream(kSide, kSide, {StripeDirEntry{0, 0, 0, 0}}, {});
    EXPECT_EQ(in_small_child([&] { return decode_text(striped); }), oom);
}

TEST_F(OutOfMemory, ShortPayloadFailsBeforeTheImageIsAllocated) {
    const Bytes whole = test::zlib_of(Bytes(1000, 7));
    const Bytes cut(whole.begin(), whole.begin() + 6);
    const struct {
        const char* name;
        Bytes stream;
        const char* text;
    } cases[] = {
        {"raw, one payload byte", test::compact_stream(0x80, kSide, kSide, bytes_of({0x78})),
         "Zlib: unexpected end of zlib stream"},
        {"delta, cut payload", test::compact_stream(0x81, kSide, kSide, cut), "Zlib: unexpected end of zlib stream"},
        {"raw container, no payload", test::container_with(0x80, kSide, kSide, {}),
         "Decompress: unexpected end of zlib stream"},
        {"striped, stripe outside the stream",
         test::striped_stream(kSide, kSide, {StripeDirEntry{9999, 10, 0, 256}}, {}),
         "StripeDecoder decode: read: failed to fill whole buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(in_small_child([&] { return decode_text(c.stream); }), c.text) << c.name;
}

// A rANS block of two symbols of 2048 slots each and no renormalisation byte carries a dozen symbols:
// a claim of billions is refused when the block is opened, before anything the count sizes exists.
TEST_F(OutOfMemory, ARansBlockClaimingMoreThanItsBytesCarryFailsBeforeItsOutput) {
    auto two_symbols = [](uint32_t count) {
        Bytes b{'A'};
        put_be32(b, count);
        put_be16(b, 2);
        put_bytes(b, bytes_of({1, 2}));
        for (uint32_t c : {0, 2048, 4096}) put_be32(b, c);
        put_be32(b, 0x89ABCDEF);
        return b;
    };
    const Bytes widest = test::compact_stream(0x80, 65535, 21845, two_symbols(65535u * 21845u * 3u));
    ASSERT_EQ(widest.size(), 34u);
    const struct {
        const char* name;
        Bytes stream;
        const char* text;
    } cases[] = {
        {"raw, 65535 x 21845", widest, "rANS: the block's bytes end before its 4294836225 symbols"},
        {"raw container", test::container_with(0x00, kSide, kSide, two_symbols(2700000000u)),
         "rANS: the block's bytes end before its 2700000000 symbols"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_small_child([&] { return decode_text(c.stream); }), c.text) << c.name;
}

}  // namespace
}  // namespace qpx

// Worker threads run below the window's priority: a thread the spawner starts from the main thread
// runs kWorkerNiceSteps nice steps below it, and one started from such a worker no lower still; a
// thread that shows a window of its own starts at the window's priority and lowers itself later. Run
// at the lowest priority, where no thread can go lower, they are skipped with the reason.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "app/thread_nice.h"

namespace qpx::platform {
namespace {

using test::own_nice;

// Runs body on a thread of the spawner and waits for it.
void run_on_worker(ThreadSpawner& spawner, std::function<void()> body, ThreadRole role = ThreadRole::Work) {
    Result<std::thread> thread = spawner.spawn(std::move(body), role);
    ASSERT_TRUE(thread) << thread.error();
    thread->join();
}

TEST(Threads, WorkersRunBelowTheMainThread) {
    ASSERT_EQ(::gettid(), ::getpid()) << "the test runs on the main thread";
    if (const std::optional<std::string> why = test::lowering_unseen()) GTEST_SKIP() << *why;
    StdThreadSpawner spawner;
    const int main_nice = own_nice();
    const int expected = std::min(main_nice + kWorkerNiceSteps, kLowestNice);
    ASSERT_GT(expected, main_nice);
    std::optional<int> worker, nested;
    run_on_worker(spawner, [&] {
        worker = own_nice();
        run_on_worker(spawner, [&] { nested = own_nice(); });
    });
    EXPECT_EQ(worker, expected);
    EXPECT_EQ(nested, expected);  // not lowered twice
    EXPECT_EQ(own_nice(), main_nice);
}

TEST(Threads, AWindowsThreadKeepsTheWindowsPriorityUntilItLowersItself) {
    ASSERT_EQ(::gettid(), ::getpid()) << "the test runs on the main thread";
    if (const std::optional<std::string> why = test::lowering_unseen()) GTEST_SKIP() << *why;
    StdThreadSpawner spawner;
    const int main_nice = own_nice();
    std::optional<int> at_start, lowered;
    run_on_worker(
        spawner,
        [&] {
            at_start = own_nice();
            lower_thread_priority();
            lowered = own_nice();
        },
        ThreadRole::Window);
    EXPECT_EQ(at_start, main_nice);
    EXPECT_EQ(lowered, std::min(main_nice + kWorkerNiceSteps, kLowestNice));
    EXPECT_GT(lowered, main_nice);
    lower_thread_priority();  // the main thread is never lowered
    EXPECT_EQ(own_nice(), main_nice);
}

}  // namespace
}  // namespace qpx::platform

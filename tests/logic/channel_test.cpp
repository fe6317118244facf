// The worker channel: non-blocking, multi-producer, either end may go first; a receiver may wait for a
// message until a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "logic/channel.h"

namespace qpx::app {
namespace {

TEST(Channel, DeliversInOrderFromManySenders) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.try_recv());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([tx = tx, t] {
            for (int i = 0; i < 100; ++i) tx.send(t * 1000 + i);
        });
    }
    for (auto& th : threads) th.join();
    std::vector<int> last(4, -1);
    int n = 0;
    while (auto v = rx.try_recv()) {
        EXPECT_GT(*v % 1000, last[*v / 1000]);
        last[*v / 1000] = *v % 1000;
        ++n;
    }
    EXPECT_EQ(n, 400);
}

TEST(Channel, EitherEndMayGoFirst) {
    auto [tx, rx] = make_channel<std::string>();
    {
        auto [tx2, rx2] = make_channel<std::string>();
        tx = tx2;  // the first channel's receiver now has no sender
    }
    EXPECT_FALSE(rx.try_recv());  // a channel without senders reads as empty
    auto [tx3, rx3] = make_channel<std::string>();
    { Receiver<std::string> gone = std::move(rx3); }
    EXPECT_FALSE(tx3.send("lost"));
}

// A wait ends when a message comes from another thread, and at its deadline when none is waiting.
TEST(Channel, AWaitEndsWithAMessageOrItsDeadline) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.wait_until(std::chrono::steady_clock::now()));
    std::thread sender([tx = tx] { tx.send(7); });
    EXPECT_TRUE(rx.wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    sender.join();
    EXPECT_EQ(rx.try_recv(), 7);
    EXPECT_FALSE(rx.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace qpx::app

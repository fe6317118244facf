// The worker channel: non-blocking, multi-producer, either end may go first.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qpx::app

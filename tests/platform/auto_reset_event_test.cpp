#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmar {
namespace {

// Waits (without sleeping) until `count` threads are blocked in event.Wait().
void AwaitBlocked(const AutoResetEvent& event, std::size_t count) {
    while (event.BlockedWaiters() < count)
        std::this_thread::yield();
}

TEST(AutoResetEvent, ASignalWithoutWaiterIsKeptForOneWaitOnly) {
    AutoResetEvent event;
    EXPECT_FALSE(event.TryWait());
    event.Set();
    event.Set();  // signals do not add up
    EXPECT_TRUE(event.Wait());
    EXPECT_FALSE(event.TryWait());
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.TryWait());
}

TEST(AutoResetEvent, SetReleasesExactlyOneBlockedWaiter) {
    AutoResetEvent event;
    std::atomic<int> released{0};
    std::thread a([&] { released += event.Wait(); });
    std::thread b([&] { released += event.Wait(); });
    AwaitBlocked(event, 2);
    event.Set();
    // The released waiter stops counting as blocked at once.
    EXPECT_EQ(event.BlockedWaiters(), 1u);
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(event.TryWait());  // both signals went to the waiters
}

TEST(AutoResetEvent, CloseReleasesWaitersNowAndLaterUntilOpened) {
    AutoResetEvent event;
    bool result = true;
    std::thread waiter([&] { result = event.Wait(); });
    AwaitBlocked(event, 1);
    event.Close();
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(event.BlockedWaiters(), 0u);
    EXPECT_FALSE(event.Wait());
    event.Set();  // ignored while closed
    event.Open();
    EXPECT_FALSE(event.TryWait());
    event.Set();
    EXPECT_TRUE(event.Wait());
}

TEST(AutoResetEvent, ListenerHearsEachBlockingWait) {
    AutoResetEvent event;
    int blocks = 0;
    event.SetBlockListener([&] { ++blocks; });
    event.Set();
    EXPECT_TRUE(event.Wait());  // did not block
    std::thread waiter([&] { event.Wait(); });
    AwaitBlocked(event, 1);
    event.Set();
    waiter.join();
    EXPECT_EQ(blocks, 1);
}

}  // namespace
}  // namespace velmar

#include "runtime/wake_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cp {
namespace {

TEST(WakeEvent, SignalsCoalesceUntilResetAndNoneIsLostAfterIt) {
  WakeEvent wake;
  ASSERT_GE(wake.Fd(), 0);
  EXPECT_FALSE(wake.Wait(0));
  wake.Signal();
  wake.Signal();
  EXPECT_TRUE(wake.Wait(0));
  wake.Reset();
  EXPECT_FALSE(wake.Wait(0)) << "one reset clears every coalesced signal";
  wake.Signal();
  EXPECT_TRUE(wake.Wait(0)) << "a signal after the reset wakes again";
  wake.Reset();
  EXPECT_FALSE(wake.Wait(0));
}

// A consumer that resets before it looks never misses a producer's item.
TEST(WakeEvent, ResetThenLookSeesEverySignalledItem) {
  WakeEvent wake;
  std::atomic<int> produced{0};
  constexpr int kItems = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      produced.fetch_add(1, std::memory_order_release);
      wake.Signal();
    }
  });
  int seen = 0;
  while (seen < kItems) {
    if (!wake.Wait(2000)) break;  // a lost wake-up would stall here
    wake.Reset();
    seen = produced.load(std::memory_order_acquire);
  }
  producer.join();
  EXPECT_EQ(seen, kItems);
}

}  // namespace
}  // namespace cp

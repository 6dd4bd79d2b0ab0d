// The system clock with a step the test adds: the session keeps real time
// (sockets, time-outs) while the panel's timers and stopwatches can be moved
// on without sleeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "runtime/clock.h"

namespace cp::test {

class OffsetClock final : public IClock {
 public:
  uint32_t NowMs() const override { return SystemClock::Instance().NowMs() + offset_.load(); }
  void SleepMs(uint32_t ms) const override { SystemClock::Instance().SleepMs(ms); }
  void WaitMs(uint32_t ms, std::span<const int> fds) const override {
    SystemClock::Instance().WaitMs(ms, fds);
  }
  void Advance(uint32_t ms) { offset_.fetch_add(ms); }

 private:
  std::atomic<uint32_t> offset_{0};
};

}  // namespace cp::test

// A start time and a duration in milliseconds; every time-out and period in
// the system is one. A duration of 0 means switched off (always expired).
#pragma once

#include <cstdint>

#include "runtime/clock.h"

namespace cp {

class Stopwatch {
 public:
  explicit Stopwatch(const IClock& clock = SystemClock::Instance()) : clock_(&clock) {}

  void Set(uint32_t durationMs) {
    start_ = clock_->NowMs();
    duration_ = durationMs;
  }
  void Restart() { start_ = clock_->NowMs(); }
  uint32_t Elapsed() const { return clock_->NowMs() - start_; }
  bool Expired() const { return Elapsed() >= duration_; }
  bool Enabled() const { return duration_ != 0; }
  uint32_t Duration() const { return duration_; }
  uint32_t StartTime() const { return start_; }
  const IClock& Clock() const { return *clock_; }

 private:
  const IClock* clock_;
  uint32_t start_ = 0;
  uint32_t duration_ = 0;
};

}  // namespace cp

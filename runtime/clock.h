// Millisecond clock of the system, behind a small interface so that every
// time-out, period and jitter rule can be tested by stepping time.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace cp {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds of a monotonic clock, kept to unsigned 32 bits (wraps after
  // 49.7 days; all arithmetic on it is unsigned so the wrap is harmless).
  virtual uint32_t NowMs() const = 0;
  // Sleeps (or, for a test clock, advances) `ms` milliseconds.
  virtual void SleepMs(uint32_t ms) const = 0;
  // Sleeps up to `ms` milliseconds, ending early when one of `fds` (negative
  // entries are ignored) becomes readable or hung up. A test clock, whose
  // time only moves when told, just advances `ms`.
  virtual void WaitMs(uint32_t ms, std::span<const int> fds) const {
    (void)fds;
    SleepMs(ms);
  }
};

// The monotonic system clock.
class SystemClock final : public IClock {
 public:
  uint32_t NowMs() const override;
  void SleepMs(uint32_t ms) const override;
  void WaitMs(uint32_t ms, std::span<const int> fds) const override;
  static const SystemClock& Instance();
};

// A clock that tests set and advance. SleepMs advances it.
class ManualClock final : public IClock {
 public:
  explicit ManualClock(uint32_t start = 0) : now_(start) {}
  uint32_t NowMs() const override { return now_.load(std::memory_order_acquire); }
  void SleepMs(uint32_t ms) const override { now_.fetch_add(ms, std::memory_order_acq_rel); }
  void Set(uint32_t ms) { now_.store(ms, std::memory_order_release); }
  void Advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

 private:
  mutable std::atomic<uint32_t> now_;
};

// Microseconds of the monotonic clock (64-bit), for fine measurements.
uint64_t MonotonicMicros();
// Sleeps on the real clock.
void SleepMs(uint32_t ms);

}  // namespace cp

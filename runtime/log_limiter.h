// Keeps messages that can repeat on every frame or packet from flooding the
// log.
#pragma once

#include <cstdint>

namespace cp {

// Count-based: the first occurrence is written, then one of every `every`.
class LogLimiter {
 public:
  explicit LogLimiter(uint32_t every = 1000) : every_(every == 0 ? 1 : every) {}

  // True when this occurrence should be logged.
  bool Allow() {
    const bool allow = (count_ % every_) == 0;
    ++count_;
    return allow;
  }
  uint32_t Occurrences() const { return count_; }

 private:
  uint32_t every_;
  uint32_t count_ = 0;
};

// Time-based, for lines that data from the network can provoke at will: at
// most `linesPerWindow` lines per window of `windowMs`; the first line of a
// later window is preceded by one notice that counts what was held back.
// One instance belongs to one thread.
class LogRateLimiter {
 public:
  static constexpr uint32_t kDefaultLinesPerWindow = 20;
  static constexpr uint32_t kDefaultWindowMs = 10000;

  // `what` names the lines in the notice ("received audio"); a literal.
  explicit LogRateLimiter(const char* what, uint32_t linesPerWindow = kDefaultLinesPerWindow,
                          uint32_t windowMs = kDefaultWindowMs);

  // True when a line may be written at `nowMs` (milliseconds of any clock).
  bool Allow(uint32_t nowMs);
  // Lines held back since the limiter was made.
  uint32_t Suppressed() const { return suppressedTotal_; }

 private:
  const char* what_;
  uint32_t linesPerWindow_;
  uint32_t windowMs_;
  bool started_ = false;
  uint32_t windowStartMs_ = 0;
  uint32_t lines_ = 0;
  uint32_t suppressed_ = 0;
  uint32_t suppressedTotal_ = 0;
};

}  // namespace cp

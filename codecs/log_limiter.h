// Keeps a message that can repeat on every audio frame from flooding the log:
// the first occurrence is written, then one of every `every` occurrences.
#pragma once

#include <cstdint>

namespace cp {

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

}  // namespace cp

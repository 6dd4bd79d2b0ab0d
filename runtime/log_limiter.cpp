#include "runtime/log_limiter.h"

#include "runtime/log.h"

namespace cp {

LogRateLimiter::LogRateLimiter(const char* what, uint32_t linesPerWindow, uint32_t windowMs)
    : what_(what), linesPerWindow_(linesPerWindow), windowMs_(windowMs == 0 ? 1 : windowMs) {}

bool LogRateLimiter::Allow(uint32_t nowMs) {
  if (!started_ || nowMs - windowStartMs_ >= windowMs_) {
    if (suppressed_ > 0) {
      LogMessage("***NOTICE*** %u further lines about %s were not written in %u ms", suppressed_,
                 what_, nowMs - windowStartMs_);
    }
    started_ = true;
    windowStartMs_ = nowMs;
    lines_ = 0;
    suppressed_ = 0;
  }
  if (lines_ < linesPerWindow_) {
    ++lines_;
    return true;
  }
  ++suppressed_;
  ++suppressedTotal_;
  return false;
}

}  // namespace cp

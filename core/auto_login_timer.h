// The login dialog's automatic-login timer: every 5000 ms, when the session
// is logged out or failed, a new login is requested; from the third request
// on the timer runs every 30000 ms. A lost connection is not its business:
// the session's own re-connection makes the login due at once.
#pragma once

#include <cstdint>

#include "runtime/clock.h"
#include "runtime/stopwatch.h"

namespace cp {

inline constexpr uint32_t kAutoLoginFirstPeriodMs = 5000;
inline constexpr uint32_t kAutoLoginLaterPeriodMs = 30000;
inline constexpr int kAutoLoginRequestsBeforeSlowing = 3;

class CAutoLoginTimer {
 public:
  // Started as the dialog opens.
  explicit CAutoLoginTimer(const IClock& clock);

  // One check of the timer with the session's current state; true when it
  // fired and a login should be requested now.
  bool Poll(int32_t sessionState);
  int Requests() const { return requests_; }
  uint32_t PeriodMs() const { return timer_.Duration(); }

 private:
  Stopwatch timer_;
  int requests_ = 0;
};

// A periodic timer of the user-interface loop: Due() is true once per period.
class CLoopTimer {
 public:
  CLoopTimer(const IClock& clock, uint32_t periodMs) : timer_(clock) { timer_.Set(periodMs); }
  bool Due() {
    if (!timer_.Expired()) return false;
    timer_.Set(timer_.Duration());
    return true;
  }

 private:
  Stopwatch timer_;
};

}  // namespace cp

#include "core/auto_login_timer.h"

namespace cp {
namespace {

constexpr int32_t kStateLoggedOut = 1;
constexpr int32_t kStateFailed = 5;

}  // namespace

CAutoLoginTimer::CAutoLoginTimer(const IClock& clock) : timer_(clock) {
  timer_.Set(kAutoLoginFirstPeriodMs);
}

bool CAutoLoginTimer::Poll(int32_t sessionState) {
  if (!timer_.Expired()) return false;
  timer_.Set(timer_.Duration());
  if (sessionState != kStateLoggedOut && sessionState != kStateFailed) return false;
  ++requests_;
  if (requests_ >= kAutoLoginRequestsBeforeSlowing) timer_.Set(kAutoLoginLaterPeriodMs);
  return true;
}

}  // namespace cp

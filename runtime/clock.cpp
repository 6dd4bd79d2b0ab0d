#include "runtime/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>

namespace cp {

uint64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint32_t SystemClock::NowMs() const {
  return static_cast<uint32_t>(MonotonicMicros() / 1000u);
}
void SystemClock::SleepMs(uint32_t ms) const {
  cp::SleepMs(ms);
}

void SystemClock::WaitMs(uint32_t ms, std::span<const int> fds) const {
  std::array<pollfd, 8> p{};
  const size_t count = std::min(fds.size(), p.size());
  for (size_t i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  // A signal ends the wait early; the callers' loops look again.
  ::poll(p.data(), count, static_cast<int>(std::min<uint32_t>(ms, 1u << 30)));
}

const SystemClock& SystemClock::Instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace cp

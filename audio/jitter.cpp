#include "audio/jitter.h"

#include <cstdlib>

#include "runtime/log.h"

namespace cp {

int16_t MeasureJitter(uint32_t arrivalMs, uint32_t previousArrivalMs, uint32_t expectedIntervalMs) {
  uint32_t elapsed = arrivalMs - previousArrivalMs;
  // A clock that went backwards: take the distance the other way round.
  if (elapsed > 0x80000000u) elapsed = previousArrivalMs - arrivalMs;
  const int64_t jitter = static_cast<int64_t>(elapsed) - static_cast<int64_t>(expectedIntervalMs);
  if (jitter > INT16_MAX) return INT16_MAX;
  if (jitter < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(jitter);
}

uint16_t JitterNeededMs(int16_t jitter, uint16_t frameMs) {
  if (frameMs == 0) return 0;
  const uint32_t magnitude = static_cast<uint32_t>(std::abs(static_cast<int32_t>(jitter)));
  const uint32_t needed = frameMs * (magnitude / frameMs + 1u);
  return needed > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(needed);
}

bool AdaptJitterBufferSize(JitterAdaptation& state, int16_t jitter, uint16_t frameMs,
                           uint16_t& size) {
  if (frameMs == 0) return false;
  const uint16_t needed = JitterNeededMs(jitter, frameMs);
  if (needed > state.windowMax) state.windowMax = needed;
  if (needed > size) {
    ++state.overCount;
    state.quietWindows = 0;
  }
  if (++state.sampleCount < kJitterWindowSamples) return false;

  state.sampleCount = 0;
  const uint16_t before = size;
  if (state.overCount != 0) {
    state.quietWindows = 0;
    if (state.overCount >= kJitterGrowSamples) {
      LogMessage("Jitter Buffer Size Increased ... Current Size: %d, New Size: %d ", size,
                 state.windowMax);
      size = state.windowMax;
    }
    state.overCount = 0;
  } else if (++state.quietWindows > kJitterQuietWindows) {
    state.quietWindows = 0;
    if (state.windowMax < size) {
      LogMessage("Jitter Buffer Size Decreased ... Current Size: %d, New Size: %d ", size,
                 state.windowMax);
      size = state.windowMax;
    }
  }
  state.windowMax = 0;
  return size != before;
}

}  // namespace cp

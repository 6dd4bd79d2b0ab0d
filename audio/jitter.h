// Jitter measurement and the adaptive jitter-buffer size rule of the receive
// engine. Pure functions of their arguments; the adaptation state belongs to
// the receive worker thread.
#pragma once

#include <cstdint>

namespace cp {

// Deviation of the time between two datagram arrivals from the expected
// interval (frame duration x frames per packet), in milliseconds. Times are
// readings of the millisecond clock; the difference is taken modulo 2^32 so
// that the clock's wrap does not disturb it. The result saturates at the
// limits of a signed 16-bit value.
int16_t MeasureJitter(uint32_t arrivalMs, uint32_t previousArrivalMs, uint32_t expectedIntervalMs);

// State of the adaptation windows; all 0 when the receive worker starts.
struct JitterAdaptation {
  uint16_t windowMax = 0;  // largest need (ms) in the current window
  int overCount = 0;       // samples in the window that needed more than the size
  int sampleCount = 0;     // samples in the window so far
  int quietWindows = 0;    // consecutive windows with no sample over the size
};

inline constexpr int kJitterWindowSamples = 100;
inline constexpr int kJitterGrowSamples = 4;   // over-size samples in a window that grow it
inline constexpr int kJitterQuietWindows = 5;  // quiet windows before the one that shrinks it

// Buffer size (ms) one jitter sample asks for: |jitter| rounded up to whole
// frames, plus one frame when it is an exact multiple. Saturates at 65535.
// A frame duration of 0 asks for nothing (0).
uint16_t JitterNeededMs(int16_t jitter, uint16_t frameMs);

// Feeds one jitter sample. Every 100 samples the window closes: the size grows
// to the window's largest need when 4 or more samples needed more than the
// current size, and shrinks to it at the sixth quiet window in a row. Returns
// true when `size` changed (logged). A frame duration of 0 is ignored.
bool AdaptJitterBufferSize(JitterAdaptation& state, int16_t jitter, uint16_t frameMs,
                           uint16_t& size);

}  // namespace cp

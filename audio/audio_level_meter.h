// Level meters of the audio the engines move: the transmit engine offers the
// peak of every microphone frame it takes from its ring, the receive engine
// the peak of every block it plays to the outputs (the mixed, decoded audio,
// before the output volume). A reader on any thread takes the highest peak
// offered since its own last read.
//
// Both sides are one atomic operation (a compare-and-swap loop when offering,
// an exchange when reading): no lock, no allocation on the audio path. The
// meters belong to the session audio and outlive every engine it builds; an
// engine only holds a pointer to its meter, fixed before its worker starts.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>

namespace cp {

// The largest peak a meter reports (16-bit full scale).
inline constexpr uint32_t kAudioLevelFullScale = 32767;

class AudioLevelMeter {
 public:
  // A block's peak (largest absolute sample, kept to kAudioLevelFullScale).
  void Offer(uint32_t peak) {
    peak = std::min(peak, kAudioLevelFullScale);
    uint32_t held = peak_.load(std::memory_order_relaxed);
    while (held < peak && !peak_.compare_exchange_weak(held, peak, std::memory_order_relaxed)) {
    }
  }
  // The highest peak offered since the last read (0 when none was), and
  // starts over.
  uint32_t TakePeak() { return peak_.exchange(0, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> peak_{0};
};

// Largest absolute value of `samples` (-32768 counts as full scale).
inline uint32_t PeakOf(std::span<const int16_t> samples) {
  int peak = 0;
  for (const int16_t s : samples) peak = std::max(peak, s < 0 ? -static_cast<int>(s) : s);
  return std::min(static_cast<uint32_t>(peak), kAudioLevelFullScale);
}

// Peaks of both meters, 0 to kAudioLevelFullScale.
struct AudioLevelPeaks {
  uint32_t microphone = 0;
  uint32_t received = 0;
};

struct AudioLevelMeters {
  AudioLevelMeter microphone;  // the captured microphone audio
  AudioLevelMeter received;    // the audio played to the outputs

  AudioLevelPeaks Take() { return {microphone.TakePeak(), received.TakePeak()}; }
};

}  // namespace cp

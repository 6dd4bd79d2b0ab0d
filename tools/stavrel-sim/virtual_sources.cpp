#include "tools/stavrel-sim/virtual_sources.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/stavrel-sim/sample_loops.h"

namespace cp::sim {

ToneGenerator::ToneGenerator(uint32_t frequencyHz, int32_t levelDb, int rate)
    : step_(2 * std::numbers::pi * frequencyHz / std::max(rate, 1)),
      amplitude_(32767.0 * std::pow(10.0, std::min(levelDb, 0) / 20.0)) {}

CP_SIM_SAMPLE_LOOP void ToneGenerator::AddTo(std::span<int32_t> mix) {
  for (int32_t& m : mix) {
    m += static_cast<int32_t>(std::lround(amplitude_ * std::sin(phase_)));
    phase_ += step_;
    if (phase_ >= 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
  }
}

void SampleQueue::Push(std::span<const int16_t> samples, uint32_t playableAtMs) {
  if (samples.empty()) return;
  runs_.push_back({playableAtMs, {samples.begin(), samples.end()}, 0});
  held_ += samples.size();
  while (held_ > maxSamples_ && !runs_.empty()) {
    Run& front = runs_.front();
    const size_t drop = std::min(held_ - maxSamples_, front.samples.size() - front.offset);
    front.offset += drop;
    held_ -= drop;
    overflowed_ += drop;
    if (front.offset == front.samples.size()) runs_.pop_front();
  }
}

bool SampleQueue::HasPlayable(uint32_t nowMs) const {
  return !runs_.empty() && static_cast<int32_t>(nowMs - runs_.front().playableAtMs) >= 0;
}

size_t SampleQueue::AddTo(std::span<int32_t> mix, uint32_t nowMs) {
  size_t done = 0;
  while (done < mix.size() && HasPlayable(nowMs)) {
    Run& run = runs_.front();
    const size_t n = std::min(mix.size() - done, run.samples.size() - run.offset);
    AddSamples(mix.data() + done, run.samples.data() + run.offset, n);
    run.offset += n;
    held_ -= n;
    done += n;
    if (run.offset == run.samples.size()) runs_.pop_front();
  }
  return done;
}

}  // namespace cp::sim

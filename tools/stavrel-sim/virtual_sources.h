// Voice sources that are labels rather than panels: a tone generator and a
// delay line that gives a talker its own voice back.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace cp::sim {

// A sine tone, continuous across frames.
class ToneGenerator {
 public:
  ToneGenerator(uint32_t frequencyHz, int32_t levelDb, int rate);
  // Adds the next samples.size() samples of the tone to `mix`.
  void AddTo(std::span<int32_t> mix);

 private:
  double step_;
  double amplitude_;
  double phase_ = 0;
};

// Samples waiting to be played, each run with the time from which it may
// be played. Holds at most `maxSamples` samples (the oldest go first).
class SampleQueue {
 public:
  explicit SampleQueue(size_t maxSamples) : maxSamples_(maxSamples) {}

  void Push(std::span<const int16_t> samples, uint32_t playableAtMs);
  // Adds up to mix.size() playable samples to `mix`; returns how many.
  size_t AddTo(std::span<int32_t> mix, uint32_t nowMs);
  bool Empty() const { return runs_.empty(); }
  bool HasPlayable(uint32_t nowMs) const;
  uint64_t Overflowed() const { return overflowed_; }

 private:
  struct Run {
    uint32_t playableAtMs;
    std::vector<int16_t> samples;
    size_t offset = 0;
  };
  size_t maxSamples_;
  size_t held_ = 0;
  uint64_t overflowed_ = 0;
  std::deque<Run> runs_;
};

}  // namespace cp::sim

// Cost of converting one frame with CAudioConversion against the bare
// libsamplerate call (floats already in place) on the same frame.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "codecs/audio_conversion.h"

namespace {

struct Pair {
  int from;
  int to;
  int frameMs;
};

std::vector<int16_t> Tone(int rate, int samples) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    out[static_cast<size_t>(i)] =
        static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
  }
  return out;
}

void Wrapper(benchmark::State& state, Pair p) {
  const double ratio = static_cast<double>(p.to) / p.from;
  cp::CAudioConversion conversion(cp::CAudioConversion::kMode16To16, ratio, 1000);
  const int frame = p.from / (1000 / p.frameMs);
  const std::vector<int16_t> in = Tone(p.from, frame);
  std::vector<int16_t> out(8000);
  for (auto _ : state) {
    int bytes = 16000;
    conversion.Convert(in.data(), frame, out.data(), bytes);
    benchmark::DoNotOptimize(bytes);
  }
}

void BareLibrary(benchmark::State& state, Pair p) {
  const double ratio = static_cast<double>(p.to) / p.from;
  int error = 0;
  SRC_STATE* src = src_new(SRC_SINC_FASTEST, 1, &error);
  const int frame = p.from / (1000 / p.frameMs);
  const std::vector<int16_t> tone = Tone(p.from, frame);
  std::vector<float> in(tone.begin(), tone.end());
  std::vector<float> out(8000);
  for (auto _ : state) {
    SRC_DATA data{};
    data.data_in = in.data();
    data.data_out = out.data();
    data.input_frames = frame;
    data.output_frames = static_cast<long>(std::floor(frame * ratio));
    data.src_ratio = ratio;
    src_process(src, &data);
    benchmark::DoNotOptimize(data.output_frames_gen);
  }
  src_delete(src);
}

const bool kRegistered = [] {
  const Pair pairs[] = {{48000, 16000, 20}, {16000, 48000, 20}, {44100, 16000, 20},
                        {48000, 8000, 20},  {8000, 48000, 20},  {44100, 48000, 5},
                        {16000, 32000, 20}, {32000, 16000, 20}};
  for (const Pair& p : pairs) {
    const std::string name = std::to_string(p.from) + "_to_" + std::to_string(p.to) + "_" +
                             std::to_string(p.frameMs) + "ms";
    benchmark::RegisterBenchmark(("Resample/" + name + "/wrapper").c_str(), Wrapper, p);
    if (p.to != 2 * p.from && 2 * p.to != p.from) {
      benchmark::RegisterBenchmark(("Resample/" + name + "/bare").c_str(), BareLibrary, p);
    }
  }
  return true;
}();

}  // namespace

// Encode, decode and concealment time of one 20 ms frame of the codecs
// implemented in this project for the codec framework. Real time is 20 ms a
// frame; the target is under a tenth of that (2 ms) for each operation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "codecs/ilbc/ilbc.h"

namespace {

constexpr int kFrames = 50;  // one second, cycled

std::vector<int16_t> Speech(int rate, int samples) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * std::numbers::pi * (150 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t)) / rate;
    double v = 0;
    for (int k = 1; k < 20 && k * 190 < rate / 2; ++k) v += std::sin(k * phase) / k;
    out[static_cast<size_t>(i)] = static_cast<int16_t>(
        6000 * v * (0.3 + 0.7 * std::fabs(std::sin(std::numbers::pi * 4 * t))));
  }
  return out;
}

void IlbcEncode(benchmark::State& state) {
  const auto speech = Speech(8000, kFrames * cp::ilbc::kFrameSamples);
  cp::ilbc::Encoder encoder;
  uint8_t frame[cp::ilbc::kFrameBytes];
  int i = 0;
  for (auto _ : state) {
    encoder.Encode(&speech[static_cast<size_t>(i) * cp::ilbc::kFrameSamples], frame);
    benchmark::DoNotOptimize(frame);
    i = (i + 1) % kFrames;
  }
}
BENCHMARK(IlbcEncode);

void IlbcDecode(benchmark::State& state) {
  const auto speech = Speech(8000, kFrames * cp::ilbc::kFrameSamples);
  cp::ilbc::Encoder encoder;
  std::vector<uint8_t> coded(kFrames * cp::ilbc::kFrameBytes);
  for (int i = 0; i < kFrames; ++i) {
    encoder.Encode(&speech[static_cast<size_t>(i) * cp::ilbc::kFrameSamples],
                   &coded[static_cast<size_t>(i) * cp::ilbc::kFrameBytes]);
  }
  cp::ilbc::Decoder decoder;
  std::vector<int16_t> out(cp::ilbc::kFrameSamples);
  int i = 0;
  for (auto _ : state) {
    decoder.Decode(&coded[static_cast<size_t>(i) * cp::ilbc::kFrameBytes], out.data());
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % kFrames;
  }
}
BENCHMARK(IlbcDecode);

void IlbcConceal(benchmark::State& state) {
  cp::ilbc::Decoder decoder;
  std::vector<int16_t> out(cp::ilbc::kFrameSamples);
  for (auto _ : state) {
    decoder.Decode(nullptr, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(IlbcConceal);

}  // namespace

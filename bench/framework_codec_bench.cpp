// Encode, decode and concealment time of one 20 ms frame of the codecs
// implemented in this project for the codec framework. Real time is 20 ms a
// frame; the target is under a tenth of that (2 ms) for each operation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "codecs/g7221/g7221.h"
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

// G.722.1, 320 samples at 16000 Hz a frame; the argument is the bit rate.
void G7221Encode(benchmark::State& state) {
  const int bitRate = static_cast<int>(state.range(0));
  const auto speech = Speech(16000, kFrames * cp::g7221::kFrameSamples);
  cp::g7221::Encoder encoder(bitRate);
  std::vector<uint8_t> frame(static_cast<size_t>(encoder.FrameBytes()));
  int i = 0;
  for (auto _ : state) {
    encoder.Encode(&speech[static_cast<size_t>(i) * cp::g7221::kFrameSamples], frame.data());
    benchmark::DoNotOptimize(frame.data());
    i = (i + 1) % kFrames;
  }
}
BENCHMARK(G7221Encode)->Arg(24000)->Arg(32000);

void G7221Decode(benchmark::State& state) {
  const int bitRate = static_cast<int>(state.range(0));
  const auto speech = Speech(16000, kFrames * cp::g7221::kFrameSamples);
  cp::g7221::Encoder encoder(bitRate);
  const auto bytes = static_cast<size_t>(encoder.FrameBytes());
  std::vector<uint8_t> coded(kFrames * bytes);
  for (int i = 0; i < kFrames; ++i) {
    encoder.Encode(&speech[static_cast<size_t>(i) * cp::g7221::kFrameSamples],
                   &coded[static_cast<size_t>(i) * bytes]);
  }
  cp::g7221::Decoder decoder(bitRate);
  std::vector<int16_t> out(cp::g7221::kFrameSamples);
  int i = 0;
  for (auto _ : state) {
    decoder.Decode(&coded[static_cast<size_t>(i) * bytes], out.data());
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % kFrames;
  }
}
BENCHMARK(G7221Decode)->Arg(24000)->Arg(32000);

void G7221Conceal(benchmark::State& state) {
  cp::g7221::Decoder decoder(24000);
  std::vector<int16_t> out(cp::g7221::kFrameSamples);
  for (auto _ : state) {
    decoder.Decode(nullptr, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(G7221Conceal);

}  // namespace

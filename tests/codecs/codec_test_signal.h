// Test signals and measurements shared by the codec tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace cp::test {

// Voiced, speech-like sound: the harmonics of a gliding fundamental
// (110 to 190 Hz) shaped by three formants (700, 1200, 2500 Hz), under a
// syllable envelope (4 per second), band-limited below `maxHz` and scaled to
// `peak`.
inline std::vector<int16_t> SpeechLikeSignal(int rate, int samples, double maxHz = 3400,
                                             double peak = 12000) {
  constexpr double kFormants[] = {700, 1200, 2500};
  constexpr double kBandwidth = 180;
  std::vector<double> x(static_cast<size_t>(samples));
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = 150 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * f0 / rate;
    double v = 0;
    for (int k = 1; k * f0 < maxHz; ++k) {
      double a = 0;
      for (double f : kFormants) {
        const double d = (k * f0 - f) / kBandwidth;
        a += 1.0 / (1.0 + d * d);
      }
      v += a * std::sin(k * phase);
    }
    const double s = std::sin(std::numbers::pi * t * 4);
    x[static_cast<size_t>(i)] = v * (0.25 + 0.75 * s * s);
  }
  double maxAbs = 1e-9;
  for (double v : x) maxAbs = std::max(maxAbs, std::fabs(v));
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(x[i] / maxAbs * peak));
  return out;
}

inline std::vector<int16_t> Tone(int rate, int samples, double hz, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    out[static_cast<size_t>(i)] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
  }
  return out;
}

inline double Rms(const int16_t* s, size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Signal-to-noise ratio in dB of `out` against `ref`, at the delay of `out`
// behind `ref` (0 to maxDelay samples, refined to a twentieth of a sample by
// linear interpolation, since resampling between unrelated rates delays by
// fractions of a sample) that gives the best ratio. The first `skip` samples
// of `ref` are left out (codec start-up).
inline double SnrAtDelayDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                           double delay, long skip, long end, long stride = 1) {
  double signal = 0, noise = 0;
  const long whole = static_cast<long>(std::floor(delay));
  const double frac = delay - static_cast<double>(whole);
  for (long i = skip; i < end; i += stride) {
    const long j = i + whole;
    if (j < 0 || j + 1 >= static_cast<long>(out.size())) continue;
    const double o =
        out[static_cast<size_t>(j)] * (1 - frac) + out[static_cast<size_t>(j + 1)] * frac;
    const double r = ref[static_cast<size_t>(i)];
    signal += r * r;
    noise += (r - o) * (r - o);
  }
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

inline double AlignedSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                           int maxDelay, int skip, int* bestDelay = nullptr) {
  const long end = static_cast<long>(std::min(ref.size(), out.size())) - maxDelay - 1;
  // A coarse look at every delay on every 8th sample, then a full one near
  // the best.
  double best = -std::numeric_limits<double>::infinity();
  int bestWhole = 0;
  for (int d = 0; d <= maxDelay; ++d) {
    const double snr = SnrAtDelayDb(ref, out, d, skip, end, 8);
    if (snr > best) {
      best = snr;
      bestWhole = d;
    }
  }
  const int coarse = bestWhole;
  best = -std::numeric_limits<double>::infinity();
  for (int d = std::max(0, coarse - 8); d <= std::min(maxDelay, coarse + 8); ++d) {
    const double snr = SnrAtDelayDb(ref, out, d, skip, end);
    if (snr > best) {
      best = snr;
      bestWhole = d;
    }
  }
  if (best < 200.0) {
    for (int step = -19; step < 20; ++step) {
      best = std::max(best, SnrAtDelayDb(ref, out, bestWhole + step / 20.0, skip, end));
    }
  }
  if (bestDelay) *bestDelay = bestWhole;
  return best;
}

}  // namespace cp::test

// The voice path's per-sample loops (mixing, clamping, checksums).
//
// They run alike for every frame and carry no branch worth a fuzzer's
// attention, so in a build with coverage instrumentation (the fuzz targets)
// they are left out of it (CP_SIM_SAMPLE_LOOP): fuzzing spends its time on
// the protocol, not on counting samples. Their memory accesses stay checked
// by the address sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#define CP_SIM_SAMPLE_LOOP __attribute__((no_sanitize("coverage")))
#else
#define CP_SIM_SAMPLE_LOOP
#endif

namespace cp::sim {

// mix[i] += samples[i] for n samples.
CP_SIM_SAMPLE_LOOP inline void AddSamples(int32_t* mix, const int16_t* samples, size_t n) {
  for (size_t i = 0; i < n; ++i) mix[i] += samples[i];
}

// out[i] = mix[i] clamped to 16 bits, for n samples.
CP_SIM_SAMPLE_LOOP inline void ClampSamples(const int32_t* mix, int16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = mix[i];
    out[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
}

}  // namespace cp::sim

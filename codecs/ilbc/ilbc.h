// iLBC, the 20 ms mode: 160 samples at 8000 Hz <-> 38 bytes (15.2 kbit/s).
//
// The encoder finds an LPC filter per frame, places a scalar-quantised start
// state in the two sub-frames of highest residual energy and codes the rest
// of the residual forwards and backwards from it with a three-stage adaptive
// codebook. The decoder mirrors that and conceals a lost or unusable frame
// from the previous frame's residual and filter (pitch repetition mixed with
// noise, fading out over consecutive losses).
#pragma once

#include <array>
#include <cstdint>

namespace cp::ilbc {

inline constexpr int kFrameSamples = 160;
inline constexpr int kFrameBytes = 38;
inline constexpr int kOrder = 10;
inline constexpr int kSubframes = 4;

using Lpc = std::array<float, kOrder + 1>;

class Encoder {
 public:
  Encoder();
  // Encodes 160 samples into 38 bytes.
  void Encode(const int16_t* samples, uint8_t* frame);

 private:
  std::array<float, 4> hpMemory_{};
  std::array<float, 80> lpcHistory_{};           // filtered input before this frame
  std::array<float, kOrder> analysisMemory_{};   // input history of the residual filter
  std::array<float, kOrder> lsfOld_{};           // unquantised, previous frame
  std::array<float, kOrder> lsfQuantisedOld_{};  // quantised, previous frame
};

class Decoder {
 public:
  Decoder();
  // Decodes one 38-byte frame into 160 samples. A null frame (lost), or one
  // that cannot be decoded, is concealed. Returns false when the frame was
  // concealed rather than decoded.
  bool Decode(const uint8_t* frame, int16_t* samples);

 private:
  void Conceal(float* residual, Lpc& lpc);
  void Remember(const float* residual, const Lpc& lpc, bool lost);

  std::array<float, kOrder> synthesisMemory_{};
  std::array<float, 4> hpMemory_{};
  std::array<float, kOrder> lsfOld_{};
  // Concealment state.
  std::array<float, kFrameSamples> previousResidual_{};
  Lpc previousLpc_{};
  int lastLag_ = 20;
  int concealedLag_ = 120;
  float concealedPeriodicity_ = 0;
  int lostInARow_ = 0;
  bool previousLost_ = false;
  uint32_t seed_ = 777;
};

}  // namespace cp::ilbc

// G.722.1 wideband transform codec: 16000 Hz, 20 ms frames of 320 samples
// coded in 60 bytes (24 kbit/s) or 80 bytes (32 kbit/s).
//
// The encoder takes a modulated lapped transform of each frame, codes the
// power of 14 regions of 20 coefficients (up to 7000 Hz) as a 5-bit start
// and Huffman-coded differences, sorts the regions into quantiser
// categories for the bits at hand, and codes the scalar-quantised
// coefficients of each region in vectors with a category's Huffman table.
// The decoder mirrors that, fills the regions coded without (or with few)
// coefficients with noise at the region's level, and on a lost or damaged
// frame repeats the previous frame's coefficients once and then goes
// silent, which the lapped transform turns into a smooth fade.
#pragma once

#include <array>
#include <cstdint>

namespace cp::g7221 {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameSamples = 320;
inline constexpr int kRegions = 14;
inline constexpr int kRegionSize = 20;
inline constexpr int kCodedCoefficients = kRegions * kRegionSize;  // 280: up to 7000 Hz

// Bytes of one frame at a bit rate: 60 at 24000, 80 at 32000, else 0. The
// frame layout also serves 16000 bit/s (40 bytes), the rate of the codec's
// predecessor, which is used only to check against other decoders.
int FrameBytes(int bitRate);

class Encoder {
 public:
  // bitRate: 24000 or 32000, or 16000 (anything else is taken as 24000).
  explicit Encoder(int bitRate = 24000);
  int FrameBytes() const { return bits_ / 8; }
  // Encodes 320 samples into FrameBytes() bytes.
  void Encode(const int16_t* samples, uint8_t* frame);

 private:
  int bits_;
  std::array<float, kFrameSamples> previous_{};  // input of the frame before
};

class Decoder {
 public:
  explicit Decoder(int bitRate = 24000);
  int FrameBytes() const { return bits_ / 8; }
  // Decodes one frame of FrameBytes() bytes into 320 samples. A null frame
  // (lost) or one that fails the bit stream checks is concealed; returns
  // false then.
  bool Decode(const uint8_t* frame, int16_t* samples);

 private:
  bool DecodeCoefficients(const uint8_t* frame, float* coefs);
  uint32_t Random();

  int bits_;
  std::array<float, kFrameSamples> previousCoefs_{};  // for one repetition
  std::array<float, kFrameSamples / 2> overlap_{};    // second half of the last transform
  uint32_t seed_ = 0x12345678;
};

}  // namespace cp::g7221

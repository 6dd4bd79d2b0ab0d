// 16-bit PCM pass-through: the payload is the codec-rate frame itself,
// 16-bit little-endian samples.
#pragma once

#include "codecs/speex_audio_codec.h"

namespace cp {

class CNoAudioCodec : public CSpeexAudioCodec {
 public:
  explicit CNoAudioCodec(uint16_t frameMs = 20);

  int EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) override;
  // A lost frame produces no samples; it only restarts the decode converter.
  int DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) override;
  // Only the preprocessor (there is no echo canceller on this codec).
  void InitializeEncoder() override;
  void InitializeDecoder() override {}
};

}  // namespace cp

// The Opus codec (voice application, one frame per packet).
#pragma once

#include <memory>

#include "codecs/audio_codec_base.h"

struct OpusEncoder;
struct OpusDecoder;

namespace cp {

inline constexpr int kMaxOpusPacket = 1500;

class COpusCodec : public CAudioCodecBase {
 public:
  explicit COpusCodec(uint16_t frameMs = 20);
  ~COpusCodec() override;

  // 32000 Hz is not an Opus rate: it becomes 48000 Hz.
  int SetEncodedAudioFormat(int channels, int bytesPerSample, int rate) override;
  int EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) override;
  // A lost frame (nullptr) is concealed by the decoder.
  int DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) override;
  void InitializeEncoder() override;
  void InitializeDecoder() override;
  void EnableVariableBitRate() override { variableBitRate_ = true; }
  // Stored only: the encoder always runs at complexity 10.
  void SetComplexity(int8_t complexity) override { complexity_ = complexity; }
  void SetQuality(int8_t quality) override { quality_ = quality; }

  // Figures read back from the encoder; -1 when there is none.
  int EncoderComplexity();
  int EncoderVbr();

 private:
  void DestroyEncoder();
  void DestroyDecoder();

  OpusEncoder* encoder_ = nullptr;
  OpusDecoder* decoder_ = nullptr;
  bool variableBitRate_ = false;
  int8_t complexity_ = 0;
  int8_t quality_ = 0;
  std::unique_ptr<int16_t[]> decoded_;
  LogLimiter encodeFailureLimiter_;
  LogLimiter decodeFailureLimiter_;
  LogLimiter decodeCountLimiter_;
};

}  // namespace cp

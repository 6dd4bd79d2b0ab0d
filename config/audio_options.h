// AudioOptions: how this client encodes and plays audio (50 bytes per client
// number, server to panel). Raw fields: the server-version rules for the
// codec type and the dim step are applied by the audio engines.
#pragma once

#include <cstdint>

#include "config/byte_record.h"

namespace cp {

class AudioOptions : public ByteRecord<50> {
 public:
  uint8_t GetCodecType() const { return U8(0); }
  uint8_t GetDimReductionStep() const { return U8(1); }
  uint16_t GetSampleRate() const { return U16(2); }  // encoded rate, Hz
  uint16_t GetSilenceSuppressionTime() const { return U16(6); }
  uint8_t GetResequencerDepth() const { return U8(8); }
  uint8_t GetFramesPerPacket() const { return U8(13); }
  bool GetAgcOn() const { return U8(14) != 0; }
  uint16_t GetAgcLevel() const { return U16(16); }
  uint8_t GetEncodingComplexity() const { return U8(18); }
  bool GetVariableBitRate() const { return U8(19) != 0; }
  uint16_t GetJitterBufferSize() const { return U16(20); }
  bool GetEchoCancellationOn() const { return U8(24) != 0; }
  uint16_t GetEchoCancellationTail() const { return U16(26); }
  uint8_t GetEncodingQuality() const { return U8(28); }
  uint16_t GetAudioGraphParameter() const { return U16(30); }  // passed on, unused
  bool GetAdaptiveJitterBuffer() const { return Bit(34, 1); }
  bool GetPayloadEncryption() const { return U8(35) != 0; }
};

}  // namespace cp

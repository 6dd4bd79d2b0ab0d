// One panel's codec on the simulator's side, set up from that panel's audio
// options the way the panel sets up its own: encoded and native format at
// the configured rate (no resampling inside the codec), complexity,
// quality, variable bit rate and the payload cipher with the shared key.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/payload_key.h"
#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

class VoiceCodec {
 public:
  VoiceCodec(const AudioOptionsConfig& options, const PayloadKey& key);

  int Rate() const { return rate_; }
  uint16_t FrameMs() const { return frameMs_; }
  // Samples in one frame at Rate().
  size_t FrameSamples() const { return frameSamples_; }
  // Decodes one payload into one frame (FrameSamples() samples). A payload
  // the codec cannot decode gives silence; false then.
  bool Decode(std::span<const uint8_t> payload, std::vector<int16_t>& frame);
  // Encodes one frame of FrameSamples() samples; false when the codec
  // produced nothing.
  bool Encode(std::span<const int16_t> frame, std::vector<uint8_t>& payload);
  // Something was encoded or decoded: the codecs may hold state from it.
  bool Used() const { return used_; }

 private:
  int rate_;
  uint16_t frameMs_;
  size_t frameSamples_ = 0;
  bool used_ = false;
  std::unique_ptr<CAudioCodecHolder> encoder_;
  std::unique_ptr<CAudioCodecHolder> decoder_;
};

}  // namespace cp::sim

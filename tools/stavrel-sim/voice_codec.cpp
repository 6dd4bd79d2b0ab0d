#include "tools/stavrel-sim/voice_codec.h"

#include <algorithm>
#include <cstring>

#include "codecs/codec_table.h"

namespace cp::sim {
namespace {

std::unique_ptr<CAudioCodecHolder> MakeHolder(const AudioOptionsConfig& o, const PayloadKey& key,
                                              bool encoder) {
  auto h = std::make_unique<CAudioCodecHolder>(o.codec, key);
  h->SetEncodedAudioFormat(1, 2, o.sampleRate);
  h->SetNativeAudioFormat(1, 2, o.sampleRate);
  if (encoder) {
    if (o.variableBitRate) h->EnableVariableBitRate();
    h->SetComplexity(static_cast<int8_t>(o.complexity));
    h->SetQuality(static_cast<int8_t>(o.quality));
    h->SetSilenceSuppressionTime(0);
  }
  h->SetEncryption(o.encryption ? 1 : 0);
  if (encoder) {
    h->InitializeEncoder();
  } else {
    h->InitializeDecoder();
  }
  return h;
}

}  // namespace

VoiceCodec::VoiceCodec(const AudioOptionsConfig& options, const PayloadKey& key)
    : rate_(options.sampleRate),
      frameMs_(GetCodecFrameDuration(options.codec) != 0 ? GetCodecFrameDuration(options.codec)
                                                         : 20) {
  encoder_ = MakeHolder(options, key, true);
  decoder_ = MakeHolder(options, key, false);
  frameMs_ = encoder_->GetFrameDuration();
  frameSamples_ = static_cast<size_t>(std::max(encoder_->GetFrameSamples(), 1));
}

bool VoiceCodec::Decode(std::span<const uint8_t> payload, std::vector<int16_t>& frame) {
  frame.resize(frameSamples_);
  std::memset(frame.data(), 0, frameSamples_ * sizeof(int16_t));
  used_ = true;
  if (payload.empty() || payload.size() > static_cast<size_t>(kMaxAudioPayload)) return false;
  int bytes = static_cast<int>(frameSamples_ * 2);
  decoder_->Decode(payload.data(), static_cast<int>(payload.size()), frame.data(), bytes);
  const size_t got = static_cast<size_t>(std::clamp(bytes, 0, static_cast<int>(frameSamples_ * 2)));
  if (got / 2 < frameSamples_)
    std::fill(frame.begin() + static_cast<long>(got / 2), frame.end(), 0);
  return got > 0;
}

bool VoiceCodec::Encode(std::span<const int16_t> frame, std::vector<uint8_t>& payload) {
  used_ = true;
  payload.resize(static_cast<size_t>(kMaxAudioPayload));
  int length = static_cast<int>(payload.size());
  encoder_->Encode(frame.data(), static_cast<int>(frame.size()), payload.data(), length);
  payload.resize(static_cast<size_t>(std::clamp(length, 0, kMaxAudioPayload)));
  return !payload.empty();
}

}  // namespace cp::sim

#include "codecs/audio_codec_holder.h"

#include <algorithm>
#include <cstring>

#include "codecs/codec_table.h"
#include "codecs/no_audio_codec.h"
#include "codecs/opus_codec.h"
#include "codecs/pjlib_audio_codec.h"
#include "runtime/log.h"

namespace cp {

std::unique_ptr<CAudioCodecBase> CreateAudioCodec(int codecType) {
  switch (codecType) {
    case kCodecSpeex:
      return std::make_unique<CSpeexAudioCodec>(20);
    case kCodecG722:
      return std::make_unique<CPjlibAudioCodec>("G722", 20);
    case kCodecIlbc:
      return std::make_unique<CPjlibAudioCodec>("iLBC", 20);
    case kCodecPcmu:
      return std::make_unique<CPjlibAudioCodec>("PCMU", 20);
    case kCodecPcma:
      return std::make_unique<CPjlibAudioCodec>("PCMA", 20);
    case kCodecGsm:
      return std::make_unique<CPjlibAudioCodec>("GSM", 20);
    case kCodecSpeex2:
      return std::make_unique<CPjlibAudioCodec>("SPEEX", 20);
    case kCodecG7221:
      return std::make_unique<CPjlibAudioCodec>("G7221", 20);
    case kCodecPcm5:
      return std::make_unique<CNoAudioCodec>(5);
    case kCodecOpus20:
      return std::make_unique<COpusCodec>(20);
    case kCodecOpus5:
      return std::make_unique<COpusCodec>(5);
    case kCodecPcm10:
      return std::make_unique<CNoAudioCodec>(10);
    case kCodecPcm20:
    default:
      return std::make_unique<CNoAudioCodec>(20);
  }
}

CAudioCodecHolder::CAudioCodecHolder(int codecType, const PayloadKey& defaultKey)
    : codecType_(codecType), codec_(CreateAudioCodec(codecType)), defaultKey_(defaultKey) {}

CAudioCodecHolder::~CAudioCodecHolder() = default;

void CAudioCodecHolder::SetEncryption(uint8_t mode, const uint8_t* key, size_t keyLength) {
  mode_ = mode;
  encryptor_.reset();
  decryptor_.reset();
  if (mode_ == 0) return;
  if (key) {
    std::memcpy(key_.data(), key, std::min(keyLength, key_.size()));
  } else {
    key_ = defaultKey_;
  }
  encryptor_ = std::make_unique<PayloadCipher>(key_.data(), KeyLength());
  decryptor_ = std::make_unique<PayloadCipher>(key_.data(), KeyLength());
}

int CAudioCodecHolder::Encode(const int16_t* samples, int count, uint8_t* out, int& outLength) {
  const int voice = codec_->EncodeFrame(samples, count, out, outLength);
  if (mode_ != 0 && encryptor_ && outLength > 0) {
    encryptor_->Apply(out, out, static_cast<size_t>(outLength));
  }
  return voice;
}

int CAudioCodecHolder::Decode(const uint8_t* payload, int length, int16_t* out, int& outBytes) {
  if (payload && (length < 0 || length > kMaxAudioPayload)) {
    LogMessage("ERROR: CAudioCodecHolder::Decode: payload of %d bytes refused", length);
    outBytes = 0;
    return 0;
  }
  if (payload && length > 0 && mode_ != 0 && decryptor_) {
    if (decryptBuffer_.size() < static_cast<size_t>(length)) {
      decryptBuffer_.resize(static_cast<size_t>(length));
    }
    decryptor_->Apply(payload, decryptBuffer_.data(), static_cast<size_t>(length));
    payload = decryptBuffer_.data();
  }
  return codec_->Decode(payload, length, out, outBytes);
}

}  // namespace cp

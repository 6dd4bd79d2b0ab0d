// The codec holder of one audio path: builds the codec object for a codec
// type and wraps it with the optional payload cipher.
//
// Encryption modes: 0 off, 1 AES-128 (first 16 bytes of the key material),
// anything else AES-256. Every payload is encrypted with the key stream
// starting at counter block 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/audio_codec_base.h"
#include "codecs/payload_cipher.h"
#include "codecs/payload_key.h"

namespace cp {

// Longest payload the holder encrypts or decrypts; a voice datagram is at
// most 1948 bytes.
inline constexpr int kMaxAudioPayload = 4096;

// Builds the codec object of a codec type (an unknown type gives 16-bit PCM
// with 20 ms frames).
std::unique_ptr<CAudioCodecBase> CreateAudioCodec(int codecType);

class CAudioCodecHolder {
 public:
  // `defaultKey` is the key material used when SetEncryption gets none (the
  // "AudioPayloadKey" setting, kDefaultAudioPayloadKey without it).
  explicit CAudioCodecHolder(int codecType,
                             const PayloadKey& defaultKey = DefaultAudioPayloadKey());
  ~CAudioCodecHolder();
  CAudioCodecHolder(const CAudioCodecHolder&) = delete;
  CAudioCodecHolder& operator=(const CAudioCodecHolder&) = delete;

  // Replaces the key material SetEncryption uses when given none.
  void SetDefaultKey(const PayloadKey& key) { defaultKey_ = key; }
  // Mode 0 turns encryption off. Otherwise `keyLength` bytes (at most 32) of
  // `key` are copied over the key material, or, without a key, the default
  // key is used.
  void SetEncryption(uint8_t mode, const uint8_t* key = nullptr, size_t keyLength = 0);
  uint8_t EncryptionMode() const { return mode_; }

  // The codec's EncodeFrame, then the payload is encrypted in place.
  int Encode(const int16_t* samples, int count, uint8_t* out, int& outLength);
  // Decrypts the payload (when given and encryption is on), then the codec's
  // Decode. A payload longer than kMaxAudioPayload is refused (logged).
  int Decode(const uint8_t* payload, int length, int16_t* out, int& outBytes);

  int SetEncodedAudioFormat(int channels, int bytesPerSample, int rate) {
    return codec_->SetEncodedAudioFormat(channels, bytesPerSample, rate);
  }
  void SetNativeAudioFormat(int channels, int bytesPerSample, int rate) {
    codec_->SetNativeAudioFormat(channels, bytesPerSample, rate);
  }
  void InitializeEncoder() { codec_->InitializeEncoder(); }
  void InitializeDecoder() { codec_->InitializeDecoder(); }
  void SetEchoTail(uint16_t tail) { codec_->SetEchoTail(tail); }
  void SetEchoReference(CAudioCodecHolder* transmitHolder) {
    codec_->SetEchoReference(transmitHolder);
  }
  void AddEchoReference(const int16_t* samples, int count) {
    codec_->AddEchoReference(samples, count);
  }
  void ResetEchoCanceller() { codec_->ResetEchoCanceller(); }
  void EnableVad() { codec_->EnableVad(); }
  void SetAgcLevel(int16_t level) { codec_->SetAgcLevel(level); }
  void EnableVariableBitRate() { codec_->EnableVariableBitRate(); }
  void SetComplexity(int8_t complexity) { codec_->SetComplexity(complexity); }
  void SetQuality(int8_t quality) { codec_->SetQuality(quality); }
  void SetSilenceSuppressionTime(uint16_t ms) { codec_->SetSilenceSuppressionTime(ms); }
  uint16_t GetFrameDuration() const { return codec_->GetFrameDuration(); }
  int GetFrameSamples() const { return codec_->GetFrameSamples(); }
  int GetFrameBytes() const { return codec_->GetFrameBytes(); }
  // Bytes of native samples the next frame to encode takes (at most
  // GetFrameBytes()).
  int NextFrameBytes() const { return NextFramesBytes(1); }
  int NextFramesBytes(int frames) const {
    return codec_->NextFramesSamples(frames) * codec_->NativeFormat().bytesPerSample;
  }
  uint32_t GetEncoderStatistic() const { return codec_->GetEncoderStatistic(); }
  uint32_t GetDecoderStatistic() const { return codec_->GetDecoderStatistic(); }

  int CodecType() const { return codecType_; }
  CAudioCodecBase& Codec() { return *codec_; }

 private:
  size_t KeyLength() const { return mode_ == 1 ? 16 : 32; }

  int codecType_;
  std::unique_ptr<CAudioCodecBase> codec_;
  uint8_t mode_ = 0;
  std::vector<uint8_t> decryptBuffer_;
  PayloadKey defaultKey_;
  PayloadKey key_{};
  std::unique_ptr<PayloadCipher> encryptor_;
  std::unique_ptr<PayloadCipher> decryptor_;
};

}  // namespace cp

// A telephony codec of the codec framework ("G722", "iLBC", "PCMU", "PCMA",
// "GSM", "SPEEX", "G7221") behind the codec interface.
//
// Keeps the Speex family's transmit processing (conversion, echo
// cancellation, preprocessing, voice detection) and hands encoding and
// decoding to a framework instance, created by the first InitializeEncoder
// or InitializeDecoder. A lost frame produces no samples: the codec's own
// concealment is not used. When the framework cannot provide the codec (no
// library, unsupported rate) the failure is logged and the codec yields
// empty payloads and no samples.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "codecs/codec_framework.h"
#include "codecs/speex_audio_codec.h"

namespace cp {

class CPjlibAudioCodec : public CSpeexAudioCodec {
 public:
  static constexpr size_t kMaxNameLength = 20;

  explicit CPjlibAudioCodec(const char* codecName, uint16_t frameMs = 20);
  ~CPjlibAudioCodec() override;

  int EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) override;
  int DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) override;
  void InitializeEncoder() override;
  void InitializeDecoder() override;

  const std::string& CodecName() const { return name_; }
  bool HasInstance() const { return instance_.load() != nullptr; }

 private:
  // Creates the instance when there is none; the instance lock is held.
  bool EnsureInstance();
  // Logs a failed framework call as "<operation> error: <text>".
  void LogFailure(const char* operation, PjStatus status);
  void LogFailurePerFrame(const char* operation, PjStatus status);

  std::string name_;
  std::atomic<PjCodec*> instance_{nullptr};
  PjCodecParam* param_ = nullptr;
  std::mutex instanceLock_;
  PjThreadDesc initThreadDesc_{};
  PjThreadDesc encodeThreadDesc_{};
  PjThreadDesc decodeThreadDesc_{};
  PjThread* initThread_ = nullptr;
  PjThread* encodeThread_ = nullptr;
  PjThread* decodeThread_ = nullptr;
  std::unique_ptr<int16_t[]> decodeBuffer_;
  LogLimiter encodeLimiter_;
  LogLimiter decodeLimiter_;
};

}  // namespace cp

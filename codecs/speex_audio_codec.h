// The Speex codec (narrowband, wideband and ultra-wideband by codec rate)
// with the speexdsp echo canceller and preprocessor.
//
// Echo cancellation: the receive codec (whose echo source is the transmit
// holder) hands every decoded frame to the transmit codec's reference store;
// the transmit codec cancels the reference from each captured frame before
// encoding it. Codec rates other than 8000, 16000 and 32000 Hz are refused:
// no encoder or decoder is made, encoding yields no payload and decoding a
// silent frame.
#pragma once

#include <speex/speex_bits.h>

#include <atomic>
#include <memory>

#include "codecs/audio_codec_base.h"
#include "codecs/echo_reference_store.h"

struct SpeexEchoState_;

namespace cp {

// Payload sent in place of every all-zero frame after the first one.
inline constexpr uint8_t kSpeexSilencePayload[6] = {0x0E, 0x9D, 0x66, 0x00, 0x01, 0xEF};

class CSpeexAudioCodec : public CAudioCodecBase {
 public:
  explicit CSpeexAudioCodec(uint16_t frameMs = 20);
  ~CSpeexAudioCodec() override;

  int EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) override;
  int DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) override;
  void AddEchoReference(const int16_t* samples, int count) override;
  void ResetEchoCanceller() override;
  void InitializeEncoder() override;
  void InitializeDecoder() override;
  void EnableVariableBitRate() override { variableBitRate_ = true; }
  void SetComplexity(int8_t complexity) override { complexity_ = complexity; }
  void SetQuality(int8_t quality) override { quality_ = quality; }
  int Preprocess(int16_t* frame) override;

  // Figures read back from the libraries; -1 when there is no such state.
  int EncoderComplexity();
  int EchoFilterLength();
  int HeldEchoFrames() const { return store_.Held(); }

 protected:
  // Transmit preparation shared with the framework codecs: empties the
  // reference store, creates the echo canceller (when enabled) and the
  // preprocessor (when gain control or echo cancellation is on).
  void PrepareTransmitProcessing();
  // Replaces the frame with the echo canceller's output when a reference
  // frame is waiting.
  void CancelEcho(int16_t* frame);
  void MarkEncoderUsed() { encoderUsed_.store(true, std::memory_order_release); }
  // Scratch frame for decoded samples (kMaxCodecFrameSamples).
  int16_t* DecodedFrame() { return decoded_.get(); }

 private:
  void DestroyEncoder();
  void DestroyDecoder();
  void DestroyEcho();

  void* encoder_ = nullptr;
  void* decoder_ = nullptr;
  SpeexBits encoderBits_{};
  SpeexBits decoderBits_{};
  bool variableBitRate_ = false;
  int8_t complexity_ = 0;
  int8_t quality_ = 0;
  int baseComplexity_ = 2;
  SpeexEchoState_* echo_ = nullptr;
  EchoReferenceStore store_;
  std::atomic<bool> encoderUsed_{false};
  bool silentFrameSent_ = false;
  std::unique_ptr<int16_t[]> echoOutput_;
  std::unique_ptr<int16_t[]> reference_;
  std::unique_ptr<int16_t[]> decoded_;
  LogLimiter corruptLimiter_;
};

}  // namespace cp

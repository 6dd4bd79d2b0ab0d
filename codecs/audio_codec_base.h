// The common base of every audio codec object.
//
// A codec object converts between the sound device's native format and the
// codec's own rate, runs the transmit-side voice processing (preprocessor with
// automatic gain control, voice activity detection), encodes one frame into a
// payload and decodes one payload (or a lost frame) back into native samples.
// One thread uses a codec object at a time, except for the echo reference a
// receive codec hands to the transmit codec (see CSpeexAudioCodec).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "codecs/audio_conversion.h"
#include "runtime/log_limiter.h"

struct WebRtcVadInst;
struct SpeexPreprocessState_;

namespace cp {

class CAudioCodecHolder;

// Rates the codec layer accepts; others are refused (logged) by the setters.
inline constexpr int kMinCodecRate = 8000;
inline constexpr int kMaxCodecRate = 96000;
inline constexpr int kMinNativeRate = 8000;
inline constexpr int kMaxNativeRate = 192000;
// Longest codec-rate frame: 20 ms at the highest codec rate.
inline constexpr int kMaxCodecFrameSamples = kMaxCodecRate / 50;

struct AudioFormat {
  int channels = 1;
  int bytesPerSample = 2;
  int rate = 8000;
  int samplesPerFrame = 0;
};

class CAudioCodecBase {
 public:
  explicit CAudioCodecBase(uint16_t frameMs);
  virtual ~CAudioCodecBase();
  CAudioCodecBase(const CAudioCodecBase&) = delete;
  CAudioCodecBase& operator=(const CAudioCodecBase&) = delete;

  // Sets the codec-side format; returns the codec samples per frame,
  // rate / (1000 / frameMs). A rate outside 8000..96000 Hz is refused
  // (logged) and the format kept.
  virtual int SetEncodedAudioFormat(int channels, int bytesPerSample, int rate);
  // Encodes one frame of `count` native samples into `out`. On entry
  // `outLength` is the room at `out`; on return the payload length (0 when
  // nothing was encoded). Returns 1 when the frame holds voice, else 0.
  virtual int EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) = 0;
  // Decodes one payload (nullptr: a lost frame). On entry `outCount` is the
  // room at `out` in native samples (bytes for 8-bit native samples); on
  // return the samples written. Returns the samples written, 0 on failure.
  virtual int DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) = 0;
  // DecodeFrame with `outBytes` in bytes (in: room, out: bytes written).
  // A length of 0 is a lost frame; a negative length is refused.
  virtual int Decode(const uint8_t* payload, int length, int16_t* out, int& outBytes);
  // Echo reference of the Speex family; nothing here.
  virtual void AddEchoReference(const int16_t* samples, int count);
  virtual void ResetEchoCanceller();
  // (Re)creates the encoder with the current settings (last configuration step).
  virtual void InitializeEncoder() = 0;
  // (Re)creates the decoder; may be called any number of times.
  virtual void InitializeDecoder() = 0;
  virtual void EnableVariableBitRate() = 0;
  virtual void SetSilenceSuppressionTime(uint16_t ms);
  virtual void SetComplexity(int8_t complexity) = 0;
  virtual void SetQuality(int8_t quality) = 0;
  // Transmit voice processing on one codec-rate frame (in place): the
  // preprocessor, then voice activity detection. Returns the voice flag.
  virtual int Preprocess(int16_t* frame);

  // Sets the device-side format and builds the converters the rates need.
  // A rate outside 8000..192000 Hz or a sample size other than 1 or 2 bytes
  // is refused (logged) and the format kept.
  void SetNativeAudioFormat(int channels, int bytesPerSample, int rate);
  uint16_t GetFrameDuration() const { return frameMs_; }
  // Native samples per frame: the largest frame.
  int GetFrameSamples() const { return native_.samplesPerFrame; }
  // Native samples the next frame to encode takes: where a frame holds a
  // fractional number of samples the frames alternate so that their long-term
  // rate is exact (220, 221, 220, ... at 44100 Hz in 5 ms).
  int NextFrameSamples() const { return NextFramesSamples(1); }
  // Native samples of the next `frames` frames to encode.
  int NextFramesSamples(int frames) const;
  int GetFrameBytes() const { return native_.samplesPerFrame * native_.bytesPerSample; }
  // Enables echo cancellation; a non-zero tail (ms) replaces the default 100.
  void SetEchoTail(uint16_t tail);
  // Receive side: the transmit holder whose echo canceller gets the decoded
  // frames (not owned; it must outlive this codec's decoding).
  void SetEchoReference(CAudioCodecHolder* transmitHolder) { echoSource_ = transmitHolder; }
  void EnableVad() { vadEnabled_ = true; }
  void SetAgcLevel(int16_t level);
  // Bytes of codec-rate samples fed to the encoder.
  uint32_t GetEncoderStatistic() const {
    return encodedInputBytes_.load(std::memory_order_relaxed);
  }
  // Bytes decoded at the codec rate.
  uint32_t GetDecoderStatistic() const { return decodedBytes_.load(std::memory_order_relaxed); }

  const AudioFormat& NativeFormat() const { return native_; }
  const AudioFormat& EncodedFormat() const { return encoded_; }
  uint16_t SilenceSuppressionTime() const { return silenceTime_; }
  uint16_t EchoTail() const { return echoTail_; }
  bool HasEncodeConverter() const { return encodeConverter_ != nullptr; }
  bool HasDecodeConverter() const { return decodeConverter_ != nullptr; }

 protected:
  // First step of every encode: puts the codec-rate frame (codec samples per
  // frame) into Frame(), counting the input statistic. False when the frame
  // is dropped (logged).
  bool ConvertForEncode(const int16_t* samples, int count);
  // Last step of every decode: converts the codec-rate frame at `frame` to
  // the native format into `out` (outCount in/out as for DecodeFrame).
  // `mismatchFormat`, when given, is logged (codec bytes, converted bytes)
  // when the converted frame is not one native frame long.
  void ConvertForDecode(const int16_t* frame, int16_t* out, int& outCount,
                        const char* mismatchFormat);
  // Creates the speexdsp preprocessor for the codec format (replacing any
  // earlier one), with automatic gain control when `gainControl`.
  void CreatePreprocessor(bool gainControl);
  void DestroyPreprocessor();
  // Preprocess with the given log text for a failed voice detection.
  int RunPreprocess(int16_t* frame, const char* vadFailureFormat);
  // One judgement of the voice detector; a refusal counts as voice (logged).
  int Detect(const int16_t* samples, int count, const char* vadFailureFormat);

  // Working frame at the codec rate (kMaxCodecFrameSamples samples).
  int16_t* Frame() { return frame_.get(); }
  CAudioConversion* DecodeConverter() { return decodeConverter_.get(); }
  SpeexPreprocessState_* Preprocessor() { return preprocessor_; }
  int CodecSamples() const { return encoded_.samplesPerFrame; }
  int CodecRate() const { return encoded_.rate; }
  void CountEncoded(uint32_t bytes) {
    encodedInputBytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void CountDecoded(uint32_t bytes) { decodedBytes_.fetch_add(bytes, std::memory_order_relaxed); }
  // One frame was taken for encoding: the next one may differ in length.
  void AdvanceNativeFrame();
  // Logs a per-frame message at most once per 1000 occurrences.
  void LogPerFrame(LogLimiter& limiter, const char* format, int a, int b);

  CAudioCodecHolder* echoSource_ = nullptr;
  bool vadEnabled_ = false;
  std::atomic<bool> echoEnabled_{false};
  uint16_t echoTail_ = 100;
  uint16_t silenceTime_ = 500;
  uint16_t frameMs_;
  AudioFormat native_;
  AudioFormat encoded_;
  bool preprocessorEnabled_ = false;
  // Native samples per 1000 frames (rate x frame ms), 0 for fixed frames, and
  // the position of the next frame to encode in the repeating pattern.
  int64_t nativePerThousand_ = 0;
  int64_t nativeFrameIndex_ = 0;
  int16_t agcLevel_ = 0;

 private:
  std::atomic<uint32_t> decodedBytes_{0};
  std::atomic<uint32_t> encodedInputBytes_{0};
  std::unique_ptr<CAudioConversion> encodeConverter_;
  std::unique_ptr<CAudioConversion> decodeConverter_;
  std::unique_ptr<int16_t[]> frame_;
  WebRtcVadInst* vad_ = nullptr;
  // Frames shorter than 10 ms gathered for the detector (up to 10 ms at the
  // highest rate it takes), and its last judgement (silence until the first).
  std::array<int16_t, 480> vadBlock_{};
  int vadFill_ = 0;
  int lastVad_ = 0;
  SpeexPreprocessState_* preprocessor_ = nullptr;
  LogLimiter vadLimiter_;
  LogLimiter encodeLimiter_;
  LogLimiter decodeLimiter_;
};

}  // namespace cp

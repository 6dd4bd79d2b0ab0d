#include "codecs/speex_audio_codec.h"

#include <speex/speex.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>

#include "codecs/audio_codec_holder.h"
#include "codecs/speex_modes.h"
#include "runtime/log.h"

namespace cp {

namespace {

// Longest payload handed to the bit reader; Speex frames are far shorter.
constexpr int kMaxSpeexPayload = 2000;

}  // namespace

CSpeexAudioCodec::CSpeexAudioCodec(uint16_t frameMs)
    : CAudioCodecBase(frameMs),
      echoOutput_(std::make_unique<int16_t[]>(kMaxCodecFrameSamples)),
      reference_(std::make_unique<int16_t[]>(kMaxCodecFrameSamples)),
      decoded_(std::make_unique<int16_t[]>(kMaxCodecFrameSamples)) {
  speex_bits_init(&encoderBits_);
  speex_bits_init(&decoderBits_);
}

CSpeexAudioCodec::~CSpeexAudioCodec() {
  DestroyEncoder();
  DestroyDecoder();
  DestroyPreprocessor();  // it may refer to the echo canceller
  DestroyEcho();
  speex_bits_destroy(&encoderBits_);
  speex_bits_destroy(&decoderBits_);
}

void CSpeexAudioCodec::DestroyEncoder() {
  if (encoder_) speex_encoder_destroy(encoder_);
  encoder_ = nullptr;
}

void CSpeexAudioCodec::DestroyDecoder() {
  if (decoder_) speex_decoder_destroy(decoder_);
  decoder_ = nullptr;
}

void CSpeexAudioCodec::DestroyEcho() {
  if (echo_) speex_echo_state_destroy(echo_);
  echo_ = nullptr;
}

void CSpeexAudioCodec::PrepareTransmitProcessing() {
  ResetEchoCanceller();
  DestroyPreprocessor();
  DestroyEcho();
  const int samples = CodecSamples();
  if (echoEnabled_.load()) {
    // A tail shorter than one 20 ms step still gets a one-frame filter.
    const int filterLength = std::max(echoTail_ / 20, 1) * samples;
    echo_ = speex_echo_state_init(samples, filterLength);
    if (echo_) {
      int rate = CodecRate();
      speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    } else {
      LogMessage("ERROR: CSpeexAudioCodec: speex_echo_state_init failed (%d, %d)", samples,
                 filterLength);
    }
    std::fill_n(echoOutput_.get(), kMaxCodecFrameSamples, int16_t{0});
  }
  if (preprocessorEnabled_ || echoEnabled_.load()) {
    CreatePreprocessor(preprocessorEnabled_);
    if (echo_ && Preprocessor()) {
      speex_preprocess_ctl(Preprocessor(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    }
  }
}

void CSpeexAudioCodec::InitializeEncoder() {
  PrepareTransmitProcessing();
  DestroyEncoder();
  const SpeexMode* mode = SpeexModeForRate(CodecRate());
  if (!mode) {
    LogMessage(
        "ERROR: CSpeexAudioCodec::InitializeEncoder: codec rate %d Hz is not supported (8000, "
        "16000 or 32000 Hz); no encoder",
        CodecRate());
    return;
  }
  encoder_ = speex_encoder_init(mode);
  if (!encoder_) {
    LogMessage("ERROR: CSpeexAudioCodec::InitializeEncoder: speex_encoder_init failed");
    return;
  }
  int frameSize = 0;
  speex_encoder_ctl(encoder_, SPEEX_GET_FRAME_SIZE, &frameSize);
  if (frameSize != CodecSamples()) {
    LogMessage(
        "ERROR: CSpeexAudioCodec::InitializeEncoder: Speex frames have %d samples, the codec "
        "frame %d; no encoder",
        frameSize, CodecSamples());
    DestroyEncoder();
    return;
  }
  int rate = CodecRate();
  int off = 0;
  speex_encoder_ctl(encoder_, SPEEX_SET_SAMPLING_RATE, &rate);
  speex_encoder_ctl(encoder_, SPEEX_SET_DTX, &off);
  if (variableBitRate_) {
    int on = 1;
    speex_encoder_ctl(encoder_, SPEEX_SET_VBR, &on);
  }
  int quality = std::clamp(quality_ + 8, 1, 10);
  if (variableBitRate_) {
    float vbrQuality = static_cast<float>(quality);
    speex_encoder_ctl(encoder_, SPEEX_SET_VBR_QUALITY, &vbrQuality);
  } else {
    speex_encoder_ctl(encoder_, SPEEX_SET_QUALITY, &quality);
  }
  if (complexity_ != 0) {
    int complexity = std::clamp(complexity_ + baseComplexity_, 1, 10);
    speex_encoder_ctl(encoder_, SPEEX_SET_COMPLEXITY, &complexity);
  }
}

void CSpeexAudioCodec::InitializeDecoder() {
  DestroyDecoder();
  const SpeexMode* mode = SpeexModeForRate(CodecRate());
  if (!mode) {
    LogMessage(
        "ERROR: CSpeexAudioCodec::InitializeDecoder: codec rate %d Hz is not supported (8000, "
        "16000 or 32000 Hz); no decoder",
        CodecRate());
    return;
  }
  decoder_ = speex_decoder_init(mode);
  if (!decoder_) {
    LogMessage("ERROR: CSpeexAudioCodec::InitializeDecoder: speex_decoder_init failed");
    return;
  }
  int frameSize = 0;
  speex_decoder_ctl(decoder_, SPEEX_GET_FRAME_SIZE, &frameSize);
  if (frameSize != CodecSamples()) {
    LogMessage(
        "ERROR: CSpeexAudioCodec::InitializeDecoder: Speex frames have %d samples, the codec "
        "frame %d; no decoder",
        frameSize, CodecSamples());
    DestroyDecoder();
    return;
  }
  int rate = CodecRate();
  speex_decoder_ctl(decoder_, SPEEX_SET_SAMPLING_RATE, &rate);
}

void CSpeexAudioCodec::CancelEcho(int16_t* frame) {
  if (!echoEnabled_.load(std::memory_order_relaxed) || !echo_) return;
  if (!store_.Take(reference_.get(), CodecSamples())) return;
  speex_echo_cancellation(echo_, frame, reference_.get(), echoOutput_.get());
  std::memcpy(frame, echoOutput_.get(), static_cast<size_t>(CodecSamples()) * sizeof(int16_t));
}

int CSpeexAudioCodec::Preprocess(int16_t* frame) {
  return RunPreprocess(
      frame,
      "ERROR: CSpeexAudioCodec::PreprocessOnDecode: WebRtcVad_Process failed: rate: %d, length: "
      "%d");
}

int CSpeexAudioCodec::EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) {
  const int room = outLength;
  outLength = 0;
  MarkEncoderUsed();
  if (!ConvertForEncode(samples, count)) return 0;
  if (!encoder_) return 0;  // refused or failed at InitializeEncoder (logged then)
  speex_bits_reset(&encoderBits_);

  int16_t* frame = Frame();
  const int codecSamples = CodecSamples();
  CancelEcho(frame);
  const int voice = Preprocess(frame);

  const bool silent = std::all_of(frame, frame + codecSamples, [](int16_t s) { return s == 0; });
  if (silent && silentFrameSent_) {
    if (room >= static_cast<int>(sizeof(kSpeexSilencePayload))) {
      std::memcpy(out, kSpeexSilencePayload, sizeof(kSpeexSilencePayload));
      outLength = sizeof(kSpeexSilencePayload);
    }
    return voice;
  }
  silentFrameSent_ = silent;

  speex_encode_int(encoder_, frame, &encoderBits_);
  if (room > 0) outLength = speex_bits_write(&encoderBits_, reinterpret_cast<char*>(out), room);
  return voice;
}

int CSpeexAudioCodec::DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) {
  const int codecSamples = CodecSamples();
  int16_t* decoded = decoded_.get();
  int result = -1;
  if (decoder_) {
    if (payload && length > 0) {
      speex_bits_read_from(&decoderBits_, reinterpret_cast<const char*>(payload),
                           std::min(length, kMaxSpeexPayload));
      result = speex_decode_int(decoder_, &decoderBits_, decoded);
    } else {
      result = speex_decode_int(decoder_, nullptr, decoded);  // conceals the lost frame
    }
    if (result < 0 && corruptLimiter_.Allow()) {
      LogMessage("ERROR: CSpeexAudioCodec::DecodeFrame: undecodable payload of %d bytes (%d)",
                 length, result);
    }
  }
  if (result < 0) std::fill_n(decoded, codecSamples, int16_t{0});

  CountDecoded(2 * static_cast<uint32_t>(codecSamples));
  AddEchoReference(decoded, codecSamples);
  ConvertForDecode(decoded, out, outCount, nullptr);
  return outCount;
}

void CSpeexAudioCodec::AddEchoReference(const int16_t* samples, int count) {
  if (!echoEnabled_.load(std::memory_order_relaxed)) return;
  if (echoSource_) {
    echoSource_->AddEchoReference(samples, count);
    return;
  }
  if (!encoderUsed_.load(std::memory_order_acquire)) return;
  store_.Add(samples, count);
}

void CSpeexAudioCodec::ResetEchoCanceller() {
  store_.Reset();
}

int CSpeexAudioCodec::EncoderComplexity() {
  if (!encoder_) return -1;
  int complexity = 0;
  speex_encoder_ctl(encoder_, SPEEX_GET_COMPLEXITY, &complexity);
  return complexity;
}

int CSpeexAudioCodec::EchoFilterLength() {
  if (!echo_) return -1;
  int size = 0;
  speex_echo_ctl(echo_, SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &size);
  return size;
}

}  // namespace cp

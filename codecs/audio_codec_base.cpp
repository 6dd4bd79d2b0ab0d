#include "codecs/audio_codec_base.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "codecs/webrtc_vad.h"
#include "runtime/log.h"

namespace cp {

namespace {

// Converters are sized for at least this many input samples per call.
constexpr int kLargestConvertedFrame = 1000;

int SamplesPerFrame(int rate, uint16_t frameMs) {
  return rate / (1000 / frameMs);
}

}  // namespace

CAudioCodecBase::CAudioCodecBase(uint16_t frameMs)
    : frameMs_(frameMs == 0 ? 20 : frameMs),
      frame_(std::make_unique<int16_t[]>(kMaxCodecFrameSamples)) {
  native_.samplesPerFrame = SamplesPerFrame(native_.rate, frameMs_);
  encoded_.samplesPerFrame = SamplesPerFrame(encoded_.rate, frameMs_);

  vad_ = WebRtcVad_Create();
  if (!vad_) {
    LogMessage("ERROR: CAudioCodecBase::CAudioCodecBase: WebRtcVad_Create failed");
  } else if (WebRtcVad_Init(vad_) != 0) {
    LogMessage("ERROR: CAudioCodecBase::CAudioCodecBase: WebRtcVad_Init failed");
  } else if (WebRtcVad_set_mode(vad_, 1) != 0) {
    LogMessage("ERROR: CAudioCodecBase::CAudioCodecBase: WebRtcVad_set_mode failed");
  } else {
    return;
  }
  if (vad_) WebRtcVad_Free(vad_);
  vad_ = nullptr;
}

CAudioCodecBase::~CAudioCodecBase() {
  if (vad_) WebRtcVad_Free(vad_);
  DestroyPreprocessor();
}

int CAudioCodecBase::SetEncodedAudioFormat(int channels, int bytesPerSample, int rate) {
  if (rate < kMinCodecRate || rate > kMaxCodecRate) {
    LogMessage("ERROR: CAudioCodecBase::SetEncodedAudioFormat: unsupported rate %d, kept %d", rate,
               encoded_.rate);
    return encoded_.samplesPerFrame;
  }
  encoded_.channels = channels;
  encoded_.bytesPerSample = bytesPerSample;
  encoded_.rate = rate;
  encoded_.samplesPerFrame = SamplesPerFrame(rate, frameMs_);
  return encoded_.samplesPerFrame;
}

void CAudioCodecBase::SetNativeAudioFormat(int channels, int bytesPerSample, int rate) {
  if (rate < kMinNativeRate || rate > kMaxNativeRate ||
      (bytesPerSample != 1 && bytesPerSample != 2)) {
    LogMessage(
        "ERROR: CAudioCodecBase::SetNativeAudioFormat: unsupported format (%d bytes per sample, "
        "rate %d), kept rate %d",
        bytesPerSample, rate, native_.rate);
    return;
  }
  native_.channels = channels;
  native_.bytesPerSample = bytesPerSample;
  native_.rate = rate;
  encodeConverter_.reset();
  decodeConverter_.reset();

  // A frame may hold a fractional number of device samples (220.5 at
  // 44100 Hz in 5 ms): frames then alternate between the whole numbers around
  // it (NextFrameSamples) so the long-term rate is exact; the largest is the
  // frame size the buffers are made for.
  const int64_t perThousand = static_cast<int64_t>(rate) * frameMs_;
  int samples = static_cast<int>((perThousand + 999) / 1000);
  native_.samplesPerFrame = samples;
  nativePerThousand_ = perThousand;
  nativeFrameIndex_ = 0;

  const double encodeRatio = static_cast<double>(encoded_.rate) / rate;
  const double decodeRatio = static_cast<double>(rate) / encoded_.rate;
  // Room for the largest input either converter will see: a native frame
  // (twice its count in 8-bit mode) or a codec frame.
  const int largest =
      std::max(kLargestConvertedFrame, 2 * std::max(samples + 1, encoded_.samplesPerFrame));
  if (bytesPerSample == 1) {
    native_.samplesPerFrame /= 2;
    nativePerThousand_ = 0;  // 8-bit frames keep one size
    encodeConverter_ =
        std::make_unique<CAudioConversion>(CAudioConversion::kMode8To16, encodeRatio, largest);
    decodeConverter_ =
        std::make_unique<CAudioConversion>(CAudioConversion::kMode16To8, decodeRatio, largest);
    return;
  }
  if (encodeRatio != 1.0) {
    encodeConverter_ =
        std::make_unique<CAudioConversion>(CAudioConversion::kMode16To16, encodeRatio, largest);
  }
  if (decodeRatio != 1.0) {
    decodeConverter_ =
        std::make_unique<CAudioConversion>(CAudioConversion::kMode16To16, decodeRatio, largest);
  }
}

int CAudioCodecBase::Decode(const uint8_t* payload, int length, int16_t* out, int& outBytes) {
  const bool eightBit = native_.bytesPerSample == 1;
  if (length < 0 || outBytes < 0) {
    LogMessage("ERROR: CAudioCodecBase::Decode: invalid payload length %d (room %d)", length,
               outBytes);
    outBytes = 0;
    return 0;
  }
  if (length == 0) payload = nullptr;  // an empty payload is a lost frame
  int count = eightBit ? outBytes : outBytes / 2;
  const int result = DecodeFrame(payload, payload ? length : 0, out, count);
  outBytes = eightBit ? count : 2 * count;
  return result;
}

void CAudioCodecBase::AddEchoReference(const int16_t*, int) {}

void CAudioCodecBase::ResetEchoCanceller() {}

void CAudioCodecBase::SetSilenceSuppressionTime(uint16_t ms) {
  silenceTime_ = ms;
}

void CAudioCodecBase::SetEchoTail(uint16_t tail) {
  echoEnabled_.store(true);
  if (tail != 0) echoTail_ = tail;
}

void CAudioCodecBase::SetAgcLevel(int16_t level) {
  preprocessorEnabled_ = true;
  agcLevel_ = static_cast<int16_t>(frameMs_ == 5 ? level - 5 : level);
}

int CAudioCodecBase::Preprocess(int16_t* frame) {
  return RunPreprocess(
      frame,
      "ERROR: CAudioCodecBase::Preprocess: WebRtcVad_Process failed: Sample Rate: %d, Sample "
      "Length: %d");
}

int CAudioCodecBase::RunPreprocess(int16_t* frame, const char* vadFailureFormat) {
  if (preprocessor_) speex_preprocess_run(preprocessor_, frame);
  if (!vadEnabled_ || !vad_) return 1;
  const int samples = encoded_.samplesPerFrame;
  const int tenMs = encoded_.rate / 100;
  if (samples > 0 && samples < tenMs && tenMs % samples == 0 &&
      tenMs <= static_cast<int>(vadBlock_.size())) {
    // The detector judges 10, 20 or 30 ms at a time: shorter frames are
    // gathered into 10 ms, and each frame reports the last judgement.
    std::memcpy(vadBlock_.data() + vadFill_, frame, static_cast<size_t>(samples) * 2);
    vadFill_ += samples;
    if (vadFill_ < tenMs) return lastVad_;
    vadFill_ = 0;
    lastVad_ = Detect(vadBlock_.data(), tenMs, vadFailureFormat);
    return lastVad_;
  }
  return Detect(frame, samples, vadFailureFormat);
}

int CAudioCodecBase::Detect(const int16_t* samples, int count, const char* vadFailureFormat) {
  const int result = WebRtcVad_Process(vad_, encoded_.rate, samples, static_cast<size_t>(count));
  if (result < 0) {
    LogPerFrame(vadLimiter_, vadFailureFormat, encoded_.rate, count);
    return 1;
  }
  return result == 0 ? 0 : 1;
}

void CAudioCodecBase::CreatePreprocessor(bool gainControl) {
  DestroyPreprocessor();
  preprocessor_ = speex_preprocess_state_init(encoded_.samplesPerFrame, encoded_.rate);
  if (!preprocessor_) {
    LogMessage("ERROR: CAudioCodecBase: speex_preprocess_state_init failed (%d samples, %d Hz)",
               encoded_.samplesPerFrame, encoded_.rate);
    return;
  }
  if (!gainControl) return;
  int on = 1;
  speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_AGC, &on);
  if (agcLevel_ != 0) {
    float target = static_cast<float>(std::clamp(agcLevel_ * 1000 + 8000, 1, 32768));
    speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &target);
  }
}

void CAudioCodecBase::DestroyPreprocessor() {
  if (preprocessor_) speex_preprocess_state_destroy(preprocessor_);
  preprocessor_ = nullptr;
}

int CAudioCodecBase::NextFramesSamples(int frames) const {
  if (frames <= 0) return 0;
  if (nativePerThousand_ <= 0 || nativePerThousand_ % 1000 == 0) {
    return native_.samplesPerFrame * frames;
  }
  // Frame k holds ceil((k + 1) x exact) - ceil(k x exact) samples.
  const int64_t k = nativeFrameIndex_;
  const int64_t before = (k * nativePerThousand_ + 999) / 1000;
  const int64_t after = ((k + frames) * nativePerThousand_ + 999) / 1000;
  return static_cast<int>(after - before);
}

void CAudioCodecBase::AdvanceNativeFrame() {
  if (nativePerThousand_ <= 0) return;
  // The pattern repeats once k x exact is whole again.
  const int64_t period = 1000 / std::gcd<int64_t>(nativePerThousand_, 1000);
  nativeFrameIndex_ = (nativeFrameIndex_ + 1) % period;
}

bool CAudioCodecBase::ConvertForEncode(const int16_t* samples, int count) {
  const int codecSamples = encoded_.samplesPerFrame;
  if (!samples || count < 0) {
    LogPerFrame(encodeLimiter_, "ERROR: CAudioCodecBase: invalid frame of %d samples (codec %d)",
                count, codecSamples);
    return false;
  }
  if (encodeConverter_) {
    const int inputCount = native_.bytesPerSample == 1 ? 2 * count : count;
    // A frame must be the length asked for (NextFrameSamples), or one whose
    // length alone converts to a codec frame; anything else is dropped.
    const auto alone = static_cast<int>(std::floor(inputCount * encodeConverter_->ratio() + 1e-9));
    if (count != NextFrameSamples() && alone != codecSamples) {
      LogPerFrame(encodeLimiter_, "ERROR: Sample Rate encode converted %d bytes to %d bytes.",
                  2 * count, 2 * alone);
      return false;
    }
    int bytes = kMaxCodecFrameSamples * 2;
    // One codec frame exactly, whatever fraction of a device sample the
    // converter carries over to the next frame.
    encodeConverter_->ConvertTo(samples, inputCount, frame_.get(), bytes, codecSamples);
    CountEncoded(static_cast<uint32_t>(bytes));
    if (bytes / 2 != codecSamples) {
      LogPerFrame(encodeLimiter_, "ERROR: Sample Rate encode converted %d bytes to %d bytes.",
                  2 * count, bytes);
      return false;
    }
    AdvanceNativeFrame();
    return true;
  }
  if (count < codecSamples) {
    LogPerFrame(encodeLimiter_,
                "ERROR: CAudioCodecBase: frame of %d samples is shorter than the codec's %d; "
                "dropped.",
                count, codecSamples);
    return false;
  }
  CountEncoded(2 * static_cast<uint32_t>(count));
  std::memcpy(frame_.get(), samples, static_cast<size_t>(codecSamples) * 2);
  AdvanceNativeFrame();
  return true;
}

void CAudioCodecBase::ConvertForDecode(const int16_t* frame, int16_t* out, int& outCount,
                                       const char* mismatchFormat) {
  const bool eightBit = native_.bytesPerSample == 1;
  const int room = std::max(outCount, 0);
  outCount = 0;
  const int codecSamples = encoded_.samplesPerFrame;
  if (decodeConverter_) {
    int bytes = eightBit ? room : 2 * room;
    // The converter keeps the fraction of a sample from frame to frame: the
    // frames come out one sample shorter now and then, as the rate asks.
    decodeConverter_->Convert(frame, codecSamples, out, bytes);
    if (mismatchFormat && std::abs(bytes / 2 - native_.samplesPerFrame) > 1) {
      LogPerFrame(decodeLimiter_, mismatchFormat, 2 * codecSamples, bytes);
    }
    outCount = eightBit ? bytes : bytes / 2;
    return;
  }
  if (room < codecSamples) {
    LogPerFrame(decodeLimiter_, "ERROR: CAudioCodecBase: %d samples of room for a frame of %d",
                room, codecSamples);
    return;
  }
  std::memcpy(out, frame, static_cast<size_t>(codecSamples) * 2);
  outCount = codecSamples;
}

void CAudioCodecBase::LogPerFrame(LogLimiter& limiter, const char* format, int a, int b) {
  if (!limiter.Allow()) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  LogMessage(format, a, b);
#pragma GCC diagnostic pop
}

}  // namespace cp

// GSM 06.10 full rate (8000 Hz, 20 ms frames of 33 bytes).
#include <gsm.h>

#include "codecs/framework_codecs.h"

namespace cp::framework {

namespace {

constexpr unsigned kFrameSamples = 160;
constexpr size_t kFrameBytes = 33;

class GsmCodec final : public PjCodec {
 public:
  explicit GsmCodec(const PjCodecParam& param)
      : PjCodec(param), encoder_(gsm_create()), decoder_(gsm_create()) {}
  ~GsmCodec() override {
    if (encoder_) gsm_destroy(encoder_);
    if (decoder_) gsm_destroy(decoder_);
  }
  bool Valid() const { return encoder_ && decoder_; }

 protected:
  PjStatus DoModify(const PjCodecParam& param) override {
    if (param.info.clockRate != 8000) return kPjErrorClockRate;
    param_ = param;
    return kPjSuccess;
  }

  PjStatus DoParse(const void* payload, size_t size, uint64_t timestamp, unsigned& frameCount,
                   PjFrame frames[]) override {
    return ParseFixedFrames(payload, size, kFrameBytes, timestamp, kFrameSamples, frameCount,
                            frames);
  }

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    const size_t samples = input.size / 2;
    if (samples % kFrameSamples != 0) return kPjErrorFrameSize;
    const size_t frames = samples / kFrameSamples;
    if (frames * kFrameBytes > outputCapacity) return kPjErrorTooSmall;
    // gsm_encode takes non-const samples but does not change them.
    auto* in = const_cast<gsm_signal*>(static_cast<const gsm_signal*>(input.buf));
    auto* out = static_cast<gsm_byte*>(output.buf);
    for (size_t i = 0; i < frames; ++i) {
      gsm_encode(encoder_, in + i * kFrameSamples, out + i * kFrameBytes);
    }
    output.type = PjFrameType::kAudio;
    output.size = frames * kFrameBytes;
    output.timestamp = input.timestamp;
    return kPjSuccess;
  }

  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (input.size != kFrameBytes) return kPjErrorFrameSize;
    if (kFrameSamples * 2 > outputCapacity) return kPjErrorTooSmall;
    auto* in = const_cast<gsm_byte*>(static_cast<const gsm_byte*>(input.buf));
    if (gsm_decode(decoder_, in, static_cast<gsm_signal*>(output.buf)) != 0) {
      return kPjErrorCorrupt;
    }
    output.type = PjFrameType::kAudio;
    output.size = kFrameSamples * 2;
    output.timestamp = input.timestamp;
    return kPjSuccess;
  }

 private:
  gsm encoder_;
  gsm decoder_;
};

}  // namespace

std::unique_ptr<PjCodec> CreateGsm(unsigned clockRate) {
  PjCodecParam param;
  param.info.clockRate = clockRate;
  param.info.avgBps = 13200;
  param.info.frameMs = 20;
  param.setting.framesPerPacket = 1;
  param.setting.vad = true;
  param.setting.plc = true;
  auto codec = std::make_unique<GsmCodec>(param);
  if (!codec->Valid()) return nullptr;
  return codec;
}

}  // namespace cp::framework

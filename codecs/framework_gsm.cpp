// GSM 06.10 full rate (8000 Hz, 20 ms frames of 33 bytes).
#include <gsm.h>

#include "codecs/framework_codecs.h"

namespace cp::framework {

namespace {

constexpr unsigned kFrameSamples = 160;
constexpr size_t kFrameBytes = 33;

class GsmCodec final : public FixedFrameCodec {
 public:
  explicit GsmCodec(const PjCodecParam& param)
      : FixedFrameCodec(param, 8000, kFrameSamples),
        encoder_(gsm_create()),
        decoder_(gsm_create()) {}
  ~GsmCodec() override {
    if (encoder_) gsm_destroy(encoder_);
    if (decoder_) gsm_destroy(decoder_);
  }
  bool Valid() const { return encoder_ && decoder_; }

 protected:
  size_t FrameBytes() const override { return kFrameBytes; }

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    return EncodeFrames(input, outputCapacity, output, [this](const int16_t* in, uint8_t* out) {
      // gsm_encode takes non-const samples but does not change them.
      gsm_encode(encoder_, const_cast<gsm_signal*>(in), out);
    });
  }

  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (input.size != kFrameBytes) return kPjErrorFrameSize;
    if (kFrameSamples * 2 > outputCapacity) return kPjErrorTooSmall;
    auto* in = const_cast<gsm_byte*>(static_cast<const gsm_byte*>(input.buf));
    if (gsm_decode(decoder_, in, static_cast<gsm_signal*>(output.buf)) != 0) {
      return kPjErrorCorrupt;
    }
    return AudioOutput(input, kFrameSamples * 2, output);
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

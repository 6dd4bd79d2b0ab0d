// G.711 µ-law ("PCMU") and A-law ("PCMA") at 8000 Hz, 10 ms frames.
#include <spandsp.h>

#include "codecs/framework_codecs.h"

namespace cp::framework {

namespace {

constexpr unsigned kFrameSamples = 80;  // 10 ms

class G711Codec final : public FixedFrameCodec {
 public:
  G711Codec(const PjCodecParam& param, bool alaw)
      : FixedFrameCodec(param, 8000, kFrameSamples), alaw_(alaw) {}

 protected:
  size_t FrameBytes() const override { return kFrameSamples; }  // one byte a sample

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    const size_t samples = input.size / 2;
    if (samples > outputCapacity) return kPjErrorTooSmall;
    const auto* in = static_cast<const int16_t*>(input.buf);
    auto* out = static_cast<uint8_t*>(output.buf);
    for (size_t i = 0; i < samples; ++i)
      out[i] = alaw_ ? linear_to_alaw(in[i]) : linear_to_ulaw(in[i]);
    return AudioOutput(input, samples, output);
  }

  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (input.size * 2 > outputCapacity) return kPjErrorTooSmall;
    const auto* in = static_cast<const uint8_t*>(input.buf);
    auto* out = static_cast<int16_t*>(output.buf);
    for (size_t i = 0; i < input.size; ++i)
      out[i] = alaw_ ? alaw_to_linear(in[i]) : ulaw_to_linear(in[i]);
    return AudioOutput(input, input.size * 2, output);
  }

 private:
  bool alaw_;
};

}  // namespace

std::unique_ptr<PjCodec> CreateG711(unsigned clockRate, bool alaw) {
  PjCodecParam param;
  param.info.clockRate = clockRate;
  param.info.avgBps = 64000;
  param.info.frameMs = 10;
  param.setting.framesPerPacket = 2;
  param.setting.vad = true;
  param.setting.plc = true;
  return std::make_unique<G711Codec>(param, alaw);
}

}  // namespace cp::framework

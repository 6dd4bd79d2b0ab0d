// iLBC in its 20 ms mode (8000 Hz, 160 samples <-> 38-byte frames), with the
// codec's own concealment for lost and unusable frames.
#include <algorithm>
#include <cstring>

#include "codecs/framework_codecs.h"
#include "codecs/ilbc/ilbc.h"

namespace cp::framework {

namespace {

constexpr unsigned kFrameSamples = ilbc::kFrameSamples;
constexpr size_t kFrameBytes = ilbc::kFrameBytes;

class IlbcCodec final : public FixedFrameCodec {
 public:
  explicit IlbcCodec(const PjCodecParam& param) : FixedFrameCodec(param, 8000, kFrameSamples) {}

 protected:
  size_t FrameBytes() const override { return kFrameBytes; }

  // Only the 20 ms mode is built.
  PjStatus DoModify(const PjCodecParam& param) override {
    if (param.info.frameMs != 0 && param.info.frameMs != 20) return kPjErrorInvalidArgument;
    return FixedFrameCodec::DoModify(param);
  }

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    return EncodeFrames(input, outputCapacity, output,
                        [this](const int16_t* in, uint8_t* out) { encoder_.Encode(in, out); });
  }

  // A frame shorter than 38 bytes is completed with zero bits, which the
  // decoder does not take for speech and conceals; a longer one is cut. An
  // empty frame is a lost one and is concealed too.
  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (kFrameSamples * 2 > outputCapacity) return kPjErrorTooSmall;
    uint8_t frame[kFrameBytes] = {};
    if (input.size > 0) {
      std::memcpy(frame, input.buf, std::min(input.size, kFrameBytes));
    }
    decoder_.Decode(input.size > 0 ? frame : nullptr, static_cast<int16_t*>(output.buf));
    return AudioOutput(input, kFrameSamples * 2, output);
  }

 private:
  ilbc::Encoder encoder_;
  ilbc::Decoder decoder_;
};

}  // namespace

std::unique_ptr<PjCodec> CreateIlbc(unsigned clockRate) {
  PjCodecParam param;
  param.info.clockRate = clockRate;
  param.info.avgBps = 15200;
  param.info.frameMs = 20;
  param.setting.framesPerPacket = 1;
  param.setting.vad = true;
  param.setting.plc = true;
  return std::make_unique<IlbcCodec>(param);
}

}  // namespace cp::framework

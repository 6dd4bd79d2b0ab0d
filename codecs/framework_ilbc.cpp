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

class IlbcCodec final : public PjCodec {
 public:
  explicit IlbcCodec(const PjCodecParam& param) : PjCodec(param) {}

 protected:
  PjStatus DoModify(const PjCodecParam& param) override {
    if (param.info.clockRate != 8000) return kPjErrorClockRate;
    if (param.info.frameMs != 0 && param.info.frameMs != 20) return kPjErrorInvalidArgument;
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
    if (samples == 0 || samples % kFrameSamples != 0) return kPjErrorFrameSize;
    const size_t frames = samples / kFrameSamples;
    if (frames * kFrameBytes > outputCapacity) return kPjErrorTooSmall;
    const auto* in = static_cast<const int16_t*>(input.buf);
    auto* out = static_cast<uint8_t*>(output.buf);
    for (size_t i = 0; i < frames; ++i) {
      encoder_.Encode(in + i * kFrameSamples, out + i * kFrameBytes);
    }
    output.type = PjFrameType::kAudio;
    output.size = frames * kFrameBytes;
    output.timestamp = input.timestamp;
    return kPjSuccess;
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
    output.type = PjFrameType::kAudio;
    output.size = kFrameSamples * 2;
    output.timestamp = input.timestamp;
    return kPjSuccess;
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

// G.722.1 at 16000 Hz: 320 samples <-> 60-byte (24 kbit/s, the default) or
// 80-byte (32 kbit/s) frames, with the codec's own concealment of lost and
// damaged frames.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/framework_codecs.h"
#include "codecs/g7221/g7221.h"

namespace cp::framework {

namespace {

constexpr unsigned kFrameSamples = g7221::kFrameSamples;
constexpr unsigned kDefaultBps = 24000;

bool SupportedBps(unsigned bps) {
  return bps == 24000 || bps == 32000;
}

class G7221Codec final : public FixedFrameCodec {
 public:
  explicit G7221Codec(const PjCodecParam& param)
      : FixedFrameCodec(param, 16000, kFrameSamples),
        encoder_(std::make_unique<g7221::Encoder>(static_cast<int>(param.info.avgBps))),
        decoder_(std::make_unique<g7221::Decoder>(static_cast<int>(param.info.avgBps))) {}

 protected:
  // A new bit rate starts both directions afresh.
  PjStatus DoModify(const PjCodecParam& param) override {
    if (param.info.clockRate != 16000) return kPjErrorClockRate;
    if (param.info.frameMs != 0 && param.info.frameMs != 20) return kPjErrorInvalidArgument;
    const unsigned bps = param.info.avgBps == 0 ? param_.info.avgBps : param.info.avgBps;
    if (!SupportedBps(bps)) return kPjErrorInvalidArgument;
    if (bps != param_.info.avgBps) {
      encoder_ = std::make_unique<g7221::Encoder>(static_cast<int>(bps));
      decoder_ = std::make_unique<g7221::Decoder>(static_cast<int>(bps));
    }
    param_ = param;
    param_.info.avgBps = bps;
    return kPjSuccess;
  }

  size_t FrameBytes() const override { return static_cast<size_t>(encoder_->FrameBytes()); }

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    return EncodeFrames(input, outputCapacity, output,
                        [this](const int16_t* in, uint8_t* out) { encoder_->Encode(in, out); });
  }

  // An empty frame is a lost one; a frame shorter than the frame size lacks
  // its end and is concealed the same way; a longer one is cut.
  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (kFrameSamples * 2 > outputCapacity) return kPjErrorTooSmall;
    uint8_t frame[80];
    const bool whole = input.buf != nullptr && input.size >= FrameBytes();
    if (whole) std::memcpy(frame, input.buf, FrameBytes());
    decoder_->Decode(whole ? frame : nullptr, static_cast<int16_t*>(output.buf));
    return AudioOutput(input, kFrameSamples * 2, output);
  }

 private:
  std::unique_ptr<g7221::Encoder> encoder_;
  std::unique_ptr<g7221::Decoder> decoder_;
};

}  // namespace

std::unique_ptr<PjCodec> CreateG7221(unsigned clockRate) {
  PjCodecParam param;
  param.info.clockRate = clockRate;
  param.info.avgBps = kDefaultBps;
  param.info.frameMs = 20;
  param.setting.framesPerPacket = 1;
  param.setting.vad = true;
  param.setting.plc = true;
  return std::make_unique<G7221Codec>(param);
}

}  // namespace cp::framework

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

class G7221Codec final : public PjCodec {
 public:
  explicit G7221Codec(const PjCodecParam& param)
      : PjCodec(param),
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

  size_t FrameBytes() const { return static_cast<size_t>(encoder_->FrameBytes()); }

  PjStatus DoParse(const void* payload, size_t size, uint64_t timestamp, unsigned& frameCount,
                   PjFrame frames[]) override {
    return ParseFixedFrames(payload, size, FrameBytes(), timestamp, kFrameSamples, frameCount,
                            frames);
  }

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    const size_t samples = input.size / 2;
    if (samples == 0 || samples % kFrameSamples != 0) return kPjErrorFrameSize;
    const size_t frames = samples / kFrameSamples;
    if (frames * FrameBytes() > outputCapacity) return kPjErrorTooSmall;
    const auto* in = static_cast<const int16_t*>(input.buf);
    auto* out = static_cast<uint8_t*>(output.buf);
    for (size_t i = 0; i < frames; ++i) {
      encoder_->Encode(in + i * kFrameSamples, out + i * FrameBytes());
    }
    output.type = PjFrameType::kAudio;
    output.size = frames * FrameBytes();
    output.timestamp = input.timestamp;
    return kPjSuccess;
  }

  // An empty frame is a lost one; a frame shorter than the frame size lacks
  // its end and is concealed the same way; a longer one is cut.
  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (kFrameSamples * 2 > outputCapacity) return kPjErrorTooSmall;
    uint8_t frame[80];
    const bool whole = input.buf != nullptr && input.size >= FrameBytes();
    if (whole) std::memcpy(frame, input.buf, FrameBytes());
    decoder_->Decode(whole ? frame : nullptr, static_cast<int16_t*>(output.buf));
    output.type = PjFrameType::kAudio;
    output.size = kFrameSamples * 2;
    output.timestamp = input.timestamp;
    return kPjSuccess;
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

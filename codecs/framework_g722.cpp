// G.722 at 64 kbit/s (16000 Hz, 10 ms frames of 80 bytes).
#include <spandsp.h>

#include "codecs/framework_codecs.h"

namespace cp::framework {

namespace {

constexpr unsigned kFrameSamples = 160;  // 10 ms
constexpr size_t kFrameBytes = 80;

class G722Codec final : public FixedFrameCodec {
 public:
  explicit G722Codec(const PjCodecParam& param)
      : FixedFrameCodec(param, 16000, kFrameSamples),
        encoder_(g722_encode_init(nullptr, 64000, 0)),
        decoder_(g722_decode_init(nullptr, 64000, 0)) {}
  ~G722Codec() override {
    if (encoder_) g722_encode_free(encoder_);
    if (decoder_) g722_decode_free(decoder_);
  }
  bool Valid() const { return encoder_ && decoder_; }

 protected:
  size_t FrameBytes() const override { return kFrameBytes; }

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    const size_t samples = input.size / 2;
    if (samples % 2 != 0) return kPjErrorFrameSize;  // two samples per byte
    if (samples / 2 > outputCapacity) return kPjErrorTooSmall;
    const int bytes =
        g722_encode(encoder_, static_cast<uint8_t*>(output.buf),
                    static_cast<const int16_t*>(input.buf), static_cast<int>(samples));
    return AudioOutput(input, static_cast<size_t>(bytes), output);
  }

  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (input.size * 4 > outputCapacity) return kPjErrorTooSmall;
    const int samples =
        g722_decode(decoder_, static_cast<int16_t*>(output.buf),
                    static_cast<const uint8_t*>(input.buf), static_cast<int>(input.size));
    return AudioOutput(input, static_cast<size_t>(samples) * 2, output);
  }

 private:
  g722_encode_state_t* encoder_;
  g722_decode_state_t* decoder_;
};

}  // namespace

std::unique_ptr<PjCodec> CreateG722(unsigned clockRate) {
  PjCodecParam param;
  param.info.clockRate = clockRate;
  param.info.avgBps = 64000;
  param.info.frameMs = 10;
  param.setting.framesPerPacket = 2;
  param.setting.vad = true;
  param.setting.plc = true;
  auto codec = std::make_unique<G722Codec>(param);
  if (!codec->Valid()) return nullptr;
  return codec;
}

}  // namespace cp::framework

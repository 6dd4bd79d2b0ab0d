// Speex narrowband, wideband or ultra-wideband by clock rate, 20 ms frames,
// one frame per packet.
#include <speex/speex.h>

#include <algorithm>

#include "codecs/framework_codecs.h"
#include "codecs/speex_modes.h"

namespace cp::framework {

namespace {

constexpr int kDefaultQuality = 8;
constexpr int kDefaultComplexity = 2;

class SpeexCodec final : public PjCodec {
 public:
  SpeexCodec(const PjCodecParam& param, const SpeexMode* mode)
      : PjCodec(param), encoder_(speex_encoder_init(mode)), decoder_(speex_decoder_init(mode)) {
    speex_bits_init(&encoderBits_);
    speex_bits_init(&decoderBits_);
    if (!Valid()) return;
    int quality = kDefaultQuality;
    int complexity = kDefaultComplexity;
    int rate = static_cast<int>(param.info.clockRate);
    speex_encoder_ctl(encoder_, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(encoder_, SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(encoder_, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_decoder_ctl(decoder_, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(encoder_, SPEEX_GET_FRAME_SIZE, &frameSamples_);
  }
  ~SpeexCodec() override {
    if (encoder_) speex_encoder_destroy(encoder_);
    if (decoder_) speex_decoder_destroy(decoder_);
    speex_bits_destroy(&encoderBits_);
    speex_bits_destroy(&decoderBits_);
  }
  bool Valid() const { return encoder_ && decoder_; }

 protected:
  PjStatus DoModify(const PjCodecParam& param) override {
    if (param.info.clockRate != param_.info.clockRate) return kPjErrorClockRate;
    param_ = param;
    return kPjSuccess;
  }

  // One packet is one frame.
  PjStatus DoParse(const void* payload, size_t size, uint64_t timestamp, unsigned& frameCount,
                   PjFrame frames[]) override {
    const unsigned room = frameCount;
    frameCount = 0;
    if (size == 0 || room == 0) return kPjSuccess;
    frames[0].type = PjFrameType::kAudio;
    frames[0].buf = const_cast<void*>(payload);  // parsed frames are only read
    frames[0].size = size;
    frames[0].timestamp = timestamp;
    frameCount = 1;
    return kPjSuccess;
  }

  PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    const size_t samples = input.size / 2;
    if (frameSamples_ <= 0 || samples == 0 || samples % frameSamples_ != 0) {
      return kPjErrorFrameSize;
    }
    speex_bits_reset(&encoderBits_);
    const auto* in = static_cast<const int16_t*>(input.buf);
    for (size_t done = 0; done < samples; done += frameSamples_) {
      // speex_encode_int takes non-const samples but does not change them.
      speex_encode_int(encoder_, const_cast<int16_t*>(in + done), &encoderBits_);
    }
    if (speex_bits_nbytes(&encoderBits_) > static_cast<int>(outputCapacity)) {
      return kPjErrorTooSmall;
    }
    const int bytes = speex_bits_write(&encoderBits_, static_cast<char*>(output.buf),
                                       static_cast<int>(outputCapacity));
    return AudioOutput(input, static_cast<size_t>(bytes), output);
  }

  PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) override {
    if (static_cast<size_t>(frameSamples_) * 2 > outputCapacity) return kPjErrorTooSmall;
    if (input.size == 0 || input.size > kMaxPayload) return kPjErrorFrameSize;
    speex_bits_read_from(&decoderBits_, static_cast<const char*>(input.buf),
                         static_cast<int>(input.size));
    if (speex_decode_int(decoder_, &decoderBits_, static_cast<int16_t*>(output.buf)) != 0) {
      return kPjErrorCorrupt;
    }
    return AudioOutput(input, static_cast<size_t>(frameSamples_) * 2, output);
  }

 private:
  static constexpr size_t kMaxPayload = 2000;

  void* encoder_;
  void* decoder_;
  SpeexBits encoderBits_{};
  SpeexBits decoderBits_{};
  int frameSamples_ = 0;
};

}  // namespace

std::unique_ptr<PjCodec> CreateSpeex(unsigned clockRate) {
  const SpeexMode* mode = SpeexModeForRate(clockRate);
  if (!mode) return nullptr;
  PjCodecParam param;
  param.info.clockRate = clockRate;
  param.info.avgBps = 0;
  param.info.frameMs = 20;
  param.setting.framesPerPacket = 1;
  param.setting.vad = true;
  param.setting.plc = true;
  auto codec = std::make_unique<SpeexCodec>(param, mode);
  if (!codec->Valid()) return nullptr;
  return codec;
}

}  // namespace cp::framework

// Codec factories of the codec framework and helpers shared by its codecs.
// Internal to codecs/.
#pragma once

#include <memory>
#include <span>

#include "codecs/codec_framework.h"

namespace cp::framework {

struct CodecFactory {
  const char* name;
  unsigned rates[3];  // supported clock rates; 0 = unused
  // Null for a codec without a library on this system.
  std::unique_ptr<PjCodec> (*create)(unsigned clockRate);
};

std::span<const CodecFactory> CodecFactories();

std::unique_ptr<PjCodec> CreateG711(unsigned clockRate, bool alaw);
std::unique_ptr<PjCodec> CreatePcmu(unsigned clockRate);
std::unique_ptr<PjCodec> CreatePcma(unsigned clockRate);
std::unique_ptr<PjCodec> CreateG722(unsigned clockRate);
std::unique_ptr<PjCodec> CreateGsm(unsigned clockRate);
std::unique_ptr<PjCodec> CreateSpeex(unsigned clockRate);
std::unique_ptr<PjCodec> CreateIlbc(unsigned clockRate);
std::unique_ptr<PjCodec> CreateG7221(unsigned clockRate);

// Splits a payload into frames of `frameBytes` (the last may be shorter).
PjStatus ParseFixedFrames(const void* payload, size_t size, size_t frameBytes, uint64_t timestamp,
                          unsigned samplesPerFrame, unsigned& frameCount, PjFrame frames[]);

// Marks `output` as `bytes` of audio of the time of `input`.
inline PjStatus AudioOutput(const PjFrame& input, size_t bytes, PjFrame& output) {
  output.type = PjFrameType::kAudio;
  output.size = bytes;
  output.timestamp = input.timestamp;
  return kPjSuccess;
}

// A codec of one clock rate whose frames have a fixed number of samples and
// bytes: the rate check of Modify, the frame split of Parse and the frame
// loop of Encode are the same for all of them.
class FixedFrameCodec : public PjCodec {
 protected:
  FixedFrameCodec(const PjCodecParam& param, unsigned clockRate, unsigned frameSamples)
      : PjCodec(param), clockRate_(clockRate), frameSamples_(frameSamples) {}

  virtual size_t FrameBytes() const = 0;

  PjStatus DoModify(const PjCodecParam& param) override {
    if (param.info.clockRate != clockRate_) return kPjErrorClockRate;
    param_ = param;
    return kPjSuccess;
  }
  PjStatus DoParse(const void* payload, size_t size, uint64_t timestamp, unsigned& frameCount,
                   PjFrame frames[]) override {
    return ParseFixedFrames(payload, size, FrameBytes(), timestamp, frameSamples_, frameCount,
                            frames);
  }
  // Encodes a whole number of frames (at least one), each with
  // `encodeOne(const int16_t* samples, uint8_t* bytes)`.
  template <typename EncodeOne>
  PjStatus EncodeFrames(const PjFrame& input, unsigned outputCapacity, PjFrame& output,
                        EncodeOne encodeOne) {
    const size_t samples = input.size / 2;
    if (samples == 0 || samples % frameSamples_ != 0) return kPjErrorFrameSize;
    const size_t frames = samples / frameSamples_;
    if (frames * FrameBytes() > outputCapacity) return kPjErrorTooSmall;
    const auto* in = static_cast<const int16_t*>(input.buf);
    auto* out = static_cast<uint8_t*>(output.buf);
    for (size_t i = 0; i < frames; ++i) encodeOne(in + i * frameSamples_, out + i * FrameBytes());
    return AudioOutput(input, frames * FrameBytes(), output);
  }

  unsigned FrameSamples() const { return frameSamples_; }

 private:
  unsigned clockRate_;
  unsigned frameSamples_;
};

// True when a frame of 16-bit samples is quiet enough for the codec's own
// silence detection to drop it.
bool IsSilentFrame(const int16_t* samples, size_t count);

}  // namespace cp::framework

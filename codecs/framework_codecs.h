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

// True when a frame of 16-bit samples is quiet enough for the codec's own
// silence detection to drop it.
bool IsSilentFrame(const int16_t* samples, size_t count);

}  // namespace cp::framework

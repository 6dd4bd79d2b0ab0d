// The walk shared by the frame-decoder fuzz targets: records of
// [length byte] + that many bytes (cut to what is left) go through a codec
// instance's parse and decode, a length byte of 0 being a lost frame, and
// every record of at least a frame also straight into the codec's own
// decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/codec_framework.h"

namespace cp::fuzz {

inline volatile int gSink = 0;

// `decodeDirect(const uint8_t* frame, int16_t* samples)` decodes one whole
// frame of `frameBytes` with the codec's own decoder.
template <typename DecodeDirect>
void WalkFrames(PjCodec& codec, const uint8_t* data, size_t size, size_t frameSamples,
                size_t frameBytes, DecodeDirect decodeDirect) {
  std::vector<int16_t> out(frameSamples);
  size_t pos = 0;
  while (pos < size) {
    size_t length = data[pos++];
    length = std::min(length, size - pos);
    // The payload in a buffer of exactly its size, so that any read past it
    // is caught.
    std::vector<uint8_t> payload(data + pos, data + pos + length);
    pos += length;

    PjFrame frames[4];
    unsigned count = 4;
    if (codec.Parse(payload.data(), payload.size(), 0, count, frames) != kPjSuccess) {
      __builtin_trap();
    }
    if (length == 0) {
      frames[0] = PjFrame{};
      count = 1;
    }
    for (unsigned i = 0; i < count; ++i) {
      PjFrame decoded{PjFrameType::kNone, out.data(), 0, 0};
      if (codec.Decode(frames[i], static_cast<unsigned>(out.size() * 2), decoded) != kPjSuccess ||
          decoded.size != out.size() * 2) {
        __builtin_trap();
      }
      gSink = gSink + out[0];
    }
    if (length >= frameBytes) {
      std::vector<uint8_t> frame(payload.begin(),
                                 payload.begin() + static_cast<std::ptrdiff_t>(frameBytes));
      gSink = gSink + decodeDirect(frame.data(), out.data()) + out[1];
    }
  }
}

}  // namespace cp::fuzz

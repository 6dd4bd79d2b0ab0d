// Random G.722.1 payloads through the codec framework's parse and decode
// (any length, lost frames between them) and straight into the decoder.
//
// Input: a rate byte (even: 24 kbit/s, odd: 32 kbit/s), then records of
// [length byte] + that many bytes (cut to what is left); a length byte of 0
// is a lost frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/codec_framework.h"
#include "codecs/g7221/g7221.h"

namespace {

volatile int gSink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    cp::PjCreateCodecFramework();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  cp::PjThreadDesc desc{};
  cp::PjThread* thread = nullptr;
  cp::PjRegisterThread(desc, thread);
  cp::PjCodec* codec = nullptr;
  cp::PjCodecParam* param = nullptr;
  if (cp::PjCreateCodecInstance(codec, "G7221", 16000, param) != cp::kPjSuccess) __builtin_trap();
  const int bitRate = (data[0] & 1) ? 32000 : 24000;
  cp::PjCodecParam wanted = *param;
  wanted.info.avgBps = static_cast<unsigned>(bitRate);
  if (codec->Modify(wanted) != cp::kPjSuccess) __builtin_trap();
  const size_t frameBytes = static_cast<size_t>(cp::g7221::FrameBytes(bitRate));

  cp::g7221::Decoder direct(bitRate);
  std::vector<int16_t> out(cp::g7221::kFrameSamples);
  size_t pos = 1;
  while (pos < size) {
    size_t length = data[pos++];
    length = std::min(length, size - pos);
    // The payload in a buffer of exactly its size, so that any read past it
    // is caught.
    std::vector<uint8_t> payload(data + pos, data + pos + length);
    pos += length;

    cp::PjFrame frames[4];
    unsigned count = 4;
    if (codec->Parse(payload.data(), payload.size(), 0, count, frames) != cp::kPjSuccess)
      __builtin_trap();
    if (length == 0) {
      frames[0] = cp::PjFrame{};
      count = 1;
    }
    for (unsigned i = 0; i < count; ++i) {
      cp::PjFrame decoded{cp::PjFrameType::kNone, out.data(), 0, 0};
      if (codec->Decode(frames[i], static_cast<unsigned>(out.size() * 2), decoded) !=
              cp::kPjSuccess ||
          decoded.size != out.size() * 2)
        __builtin_trap();
      gSink = gSink + out[0];
    }
    if (length >= frameBytes) {
      std::vector<uint8_t> frame(payload.begin(), payload.begin() + static_cast<long>(frameBytes));
      gSink = gSink + (direct.Decode(frame.data(), out.data()) ? 1 : 0) + out[1];
    }
  }
  cp::PjDestroyCodecInstance(codec, param);
  return 0;
}

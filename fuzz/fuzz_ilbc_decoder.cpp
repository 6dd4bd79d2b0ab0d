// Random iLBC payloads through the codec framework's parse and decode (any
// length, lost frames between them) and straight into the decoder.
//
// Input: records of [length byte] + that many bytes (cut to what is left);
// a length byte of 0 is a lost frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/codec_framework.h"
#include "codecs/ilbc/ilbc.h"

namespace {

volatile int gSink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    cp::PjCreateCodecFramework();
    return true;
  }();
  (void)ready;
  cp::PjThreadDesc desc{};
  cp::PjThread* thread = nullptr;
  cp::PjRegisterThread(desc, thread);
  cp::PjCodec* codec = nullptr;
  cp::PjCodecParam* param = nullptr;
  if (cp::PjCreateCodecInstance(codec, "iLBC", 8000, param) != cp::kPjSuccess) __builtin_trap();

  cp::ilbc::Decoder direct;
  std::vector<int16_t> out(cp::ilbc::kFrameSamples);
  size_t pos = 0;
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
    if (length >= static_cast<size_t>(cp::ilbc::kFrameBytes)) {
      std::vector<uint8_t> frame(payload.begin(), payload.begin() + cp::ilbc::kFrameBytes);
      gSink = gSink + (direct.Decode(frame.data(), out.data()) ? 1 : 0) + out[1];
    }
  }
  cp::PjDestroyCodecInstance(codec, param);
  return 0;
}

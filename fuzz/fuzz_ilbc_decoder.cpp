// Random iLBC payloads through the codec framework's parse and decode (any
// length, lost frames between them) and straight into the decoder.
//
// Input: records of [length byte] + that many bytes (cut to what is left);
// a length byte of 0 is a lost frame.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_framework.h"
#include "codecs/ilbc/ilbc.h"
#include "fuzz/frame_decoder_fuzz.h"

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
  cp::fuzz::WalkFrames(
      *codec, data, size, cp::ilbc::kFrameSamples, cp::ilbc::kFrameBytes,
      [&direct](const uint8_t* frame, int16_t* out) { return direct.Decode(frame, out) ? 1 : 0; });
  cp::PjDestroyCodecInstance(codec, param);
  return 0;
}

// Random G.722.1 payloads through the codec framework's parse and decode
// (any length, lost frames between them) and straight into the decoder.
//
// Input: a rate byte (even: 24 kbit/s, odd: 32 kbit/s), then records of
// [length byte] + that many bytes (cut to what is left); a length byte of 0
// is a lost frame.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_framework.h"
#include "codecs/g7221/g7221.h"
#include "fuzz/frame_decoder_fuzz.h"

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
  cp::fuzz::WalkFrames(
      *codec, data + 1, size - 1, cp::g7221::kFrameSamples, frameBytes,
      [&direct](const uint8_t* frame, int16_t* out) { return direct.Decode(frame, out) ? 1 : 0; });
  cp::PjDestroyCodecInstance(codec, param);
  return 0;
}

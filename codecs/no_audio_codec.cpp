#include "codecs/no_audio_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/log.h"

namespace cp {

static_assert(std::endian::native == std::endian::little,
              "PCM payloads are little-endian 16-bit samples");

CNoAudioCodec::CNoAudioCodec(uint16_t frameMs) : CSpeexAudioCodec(frameMs) {
  native_.rate = 16000;
  native_.samplesPerFrame = 320;
}

void CNoAudioCodec::InitializeEncoder() {
  if (preprocessorEnabled_) CreatePreprocessor(true);
}

int CNoAudioCodec::EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) {
  const int room = outLength;
  outLength = 0;
  MarkEncoderUsed();
  if (!ConvertForEncode(samples, count)) return 0;
  const int voice = Preprocess(Frame());
  const int bytes = 2 * CodecSamples();
  if (bytes > room) {
    LogMessage("ERROR: CNoAudioCodec::EncodeFrame: %d bytes of room for a %d-byte payload", room,
               bytes);
    return 0;
  }
  std::memcpy(out, Frame(), static_cast<size_t>(bytes));
  outLength = bytes;
  return voice;
}

int CNoAudioCodec::DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) {
  if (!payload || length <= 0) {
    if (DecodeConverter()) DecodeConverter()->Reset();
    outCount = 0;
    return 0;
  }
  const int codecSamples = CodecSamples();
  int16_t* frame = DecodedFrame();
  // One frame at most; a short payload is completed with silence.
  const int bytes = std::min(length, 2 * codecSamples);
  std::memcpy(frame, payload, static_cast<size_t>(bytes));
  std::memset(reinterpret_cast<uint8_t*>(frame) + bytes, 0,
              static_cast<size_t>(2 * codecSamples - bytes));

  CountDecoded(2 * static_cast<uint32_t>(codecSamples));
  AddEchoReference(frame, codecSamples);
  ConvertForDecode(frame, out, outCount, nullptr);
  return outCount;
}

}  // namespace cp

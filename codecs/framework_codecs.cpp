#include "codecs/framework_codecs.h"

#include <algorithm>

namespace cp::framework {

namespace {

const CodecFactory kFactories[] = {
    {"G722", {16000, 0, 0}, &CreateG722},   {"iLBC", {8000, 0, 0}, &CreateIlbc},
    {"PCMU", {8000, 0, 0}, &CreatePcmu},    {"PCMA", {8000, 0, 0}, &CreatePcma},
    {"GSM", {8000, 0, 0}, &CreateGsm},      {"SPEEX", {8000, 16000, 32000}, &CreateSpeex},
    {"G7221", {16000, 0, 0}, &CreateG7221},
};

// Below this mean square (about -50 dB of full scale) a frame counts as silent.
constexpr int64_t kSilenceMeanSquare = 100;

}  // namespace

std::span<const CodecFactory> CodecFactories() {
  return kFactories;
}

std::unique_ptr<PjCodec> CreatePcmu(unsigned clockRate) {
  return CreateG711(clockRate, false);
}

std::unique_ptr<PjCodec> CreatePcma(unsigned clockRate) {
  return CreateG711(clockRate, true);
}

PjStatus ParseFixedFrames(const void* payload, size_t size, size_t frameBytes, uint64_t timestamp,
                          unsigned samplesPerFrame, unsigned& frameCount, PjFrame frames[]) {
  const unsigned room = frameCount;
  frameCount = 0;
  const auto* bytes = static_cast<const uint8_t*>(payload);
  for (size_t offset = 0; offset < size && frameCount < room; offset += frameBytes) {
    PjFrame& f = frames[frameCount];
    f.type = PjFrameType::kAudio;
    f.buf = const_cast<uint8_t*>(bytes + offset);  // parsed frames are only read
    f.size = std::min(frameBytes, size - offset);
    f.timestamp = timestamp + static_cast<uint64_t>(frameCount) * samplesPerFrame;
    ++frameCount;
  }
  return kPjSuccess;
}

bool IsSilentFrame(const int16_t* samples, size_t count) {
  if (count == 0) return true;
  int64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<int64_t>(samples[i]) * samples[i];
  return sum / static_cast<int64_t>(count) < kSilenceMeanSquare;
}

}  // namespace cp::framework

#include "audio/capture_samples.h"

#include <algorithm>

namespace cp {

int16_t CaptureSampleToPcm16(float sample) {
  const float scaled = sample * 32768.0f;
  // The comparisons are false for NaN, which falls through to 0.
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  if (!(scaled == scaled)) return 0;
  return static_cast<int16_t>(scaled);  // truncates toward zero
}

int SelectedCaptureChannel(int channelFormat, int deviceChannels) {
  return channelFormat == kCaptureSecondChannel && deviceChannels > 1 ? 1 : 0;
}

void ConvertCaptureFrames(const float* data, size_t frames, int deviceChannels, int channelFormat,
                          int16_t* out) {
  if (data == nullptr) {
    std::fill(out, out + frames, int16_t{0});
    return;
  }
  const size_t stride = static_cast<size_t>(std::max(1, deviceChannels));
  const size_t channel = static_cast<size_t>(SelectedCaptureChannel(channelFormat, deviceChannels));
  for (size_t i = 0; i < frames; ++i) out[i] = CaptureSampleToPcm16(data[i * stride + channel]);
}

}  // namespace cp

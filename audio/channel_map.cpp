#include "audio/channel_map.h"

namespace cp {

void WriteMonoToFloatFrames(const int16_t* samples, size_t frames, int channelFormat, int channels,
                            float* out) {
  if (channels < 1) return;
  const bool left = channels == 1 || channelFormat != 2;
  const bool right = channelFormat != 1;
  const size_t stride = static_cast<size_t>(channels);
  for (size_t i = 0; i < frames; ++i) {
    const float value = static_cast<float>(samples[i]) / 32768.0f;
    float* frame = out + i * stride;
    frame[0] = left ? value : 0.0f;
    if (channels >= 2) frame[1] = right ? value : 0.0f;
  }
}

}  // namespace cp

// Turns captured float frames into the 16-bit mono samples the transmit
// engine frames and encodes: one channel of each frame is taken, scaled by
// 32768 and truncated toward zero; values at or beyond full scale are held
// at the 16-bit limits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp {

// Channel format that selects the second input channel; any other value
// selects the first.
inline constexpr int kCaptureSecondChannel = 2;

// One float sample as a 16-bit sample (NaN gives 0).
int16_t CaptureSampleToPcm16(float sample);

// The channel of a frame that `channelFormat` selects on a device with
// `deviceChannels` channels: 1 for the second channel when the device has more
// than one, else 0.
int SelectedCaptureChannel(int channelFormat, int deviceChannels);

// Converts `frames` interleaved frames of `deviceChannels` channels into
// `out` (room for `frames` samples). With `data` null (a packet flagged
// silent) every sample is 0. A channel count below 1 is taken as 1.
void ConvertCaptureFrames(const float* data, size_t frames, int deviceChannels, int channelFormat,
                          int16_t* out);

}  // namespace cp

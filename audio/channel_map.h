// Spreads mono 16-bit samples over the float frames of an output stream.
//
// Each sample becomes sample / 32768 as a 32-bit float. The channel format
// decides the first two channels of each frame; channels 3 and up are never
// written (the stream's own contents stay):
//
//   format        channel 1   channel 2
//   0 (or C = 1)  value       value
//   1             value       0
//   2             0           value
//   3 and above   value       value
//
// With one channel per frame only channel 1 exists; it always gets the value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp {

// Writes `frames` frames of `channels` floats (interleaved) at `out` from
// `frames` mono samples. Nothing is written for a channel count below 1.
void WriteMonoToFloatFrames(const int16_t* samples, size_t frames, int channelFormat, int channels,
                            float* out);

}  // namespace cp

// How far a playback stream is filled. Instead of handing the device all the
// audio there is, the receive engine keeps it filled with a fixed amount
// beyond the device's own latency, so that the decoded audio waits in the
// receive ring (where the jitter rules see it) rather than in the device.
//
// The device's own latency is taken as the lowest padding seen while the
// stream plays: a sound server that counts its sink latency into the padding
// then never looks permanently full.
#pragma once

#include <cstdint>

namespace cp {

class RenderFillLimit {
 public:
  // A new stream of `bufferFrames` frames, kept `fillFrames` ahead.
  void Reset(uint32_t bufferFrames, uint32_t fillFrames);

  // Frames that may be written now, given the padding just read; `playing`
  // tells whether the stream has been started (only then does the padding
  // say anything about the device's latency).
  uint32_t Room(uint32_t padding, bool playing);

  uint32_t TargetFrames() const;

 private:
  static constexpr uint32_t kNoFloor = UINT32_MAX;
  uint32_t bufferFrames_ = 0;
  uint32_t fillFrames_ = 0;
  uint32_t floor_ = kNoFloor;
};

}  // namespace cp

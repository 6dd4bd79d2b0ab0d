/*
 * Limits how many frames a stream may take, working from the lowest padding met while playing.
 */
#include "audio/render_fill.h"

#include <algorithm>

namespace cp {

void RenderFillLimit::Reset(uint32_t bufferFrames, uint32_t fillFrames) {
  bufferFrames_ = bufferFrames;
  fillFrames_ = fillFrames;
  floor_ = kNoFloor;
}

uint32_t RenderFillLimit::TargetFrames() const {
  // With fill 960 and floor 480 the target is 1440; 64 bits keep the sum from wrapping before the
  // clamp.
  const uint64_t base = floor_ == kNoFloor ? 0 : floor_;
  return static_cast<uint32_t>(std::min<uint64_t>(bufferFrames_, base + fillFrames_));
}

uint32_t RenderFillLimit::Room(uint32_t padding, bool playing) {
  if (playing) floor_ = std::min(floor_, padding);
  const uint32_t target = TargetFrames();
  return padding >= target ? 0 : target - padding;
}

}  // namespace cp

#include "codecs/echo_reference_store.h"

#include <algorithm>
#include <cstring>

namespace cp {

EchoReferenceStore::EchoReferenceStore() = default;

void EchoReferenceStore::Add(const int16_t* samples, int count) {
  const int n = std::clamp(count, 0, kFrameSamples);
  std::lock_guard<std::mutex> lock(mutex_);
  // The frames come with the first reference: only a codec that cancels
  // echo adds any, so every other codec is spared the buffer.
  if (frames_.empty()) frames_.resize(static_cast<size_t>(kFrames) * kFrameSamples);
  // Keep the reference two frames behind the transmit side.
  while (held_ < 2) {
    std::fill_n(&frames_[static_cast<size_t>(writeIndex_) * kFrameSamples], kFrameSamples,
                int16_t{0});
    writeIndex_ = (writeIndex_ + 1) % kFrames;
    ++held_;
  }
  if (held_ == kFrames) {
    held_ = 1;
    readIndex_ = 0;
    writeIndex_ = 0;
  } else {
    ++held_;
  }
  int16_t* slot = &frames_[static_cast<size_t>(writeIndex_) * kFrameSamples];
  if (n > 0) std::memcpy(slot, samples, static_cast<size_t>(n) * sizeof(int16_t));
  std::fill(slot + n, slot + kFrameSamples, int16_t{0});
  writeIndex_ = (writeIndex_ + 1) % kFrames;
}

bool EchoReferenceStore::Take(int16_t* out, int count) {
  const int n = std::clamp(count, 0, kFrameSamples);
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ <= 0) return false;
  std::memcpy(out, &frames_[static_cast<size_t>(readIndex_) * kFrameSamples],
              static_cast<size_t>(n) * sizeof(int16_t));
  --held_;
  readIndex_ = (readIndex_ + 1) % kFrames;
  return true;
}

void EchoReferenceStore::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = 0;
  readIndex_ = 0;
  writeIndex_ = 0;
}

int EchoReferenceStore::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace cp

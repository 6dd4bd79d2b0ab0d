// Decoded frames waiting to serve as the echo canceller's reference.
//
// The receive thread adds every decoded frame; the transmit thread takes one
// per encoded frame. The store keeps the reference two frames behind (it is
// topped up with silent frames when it runs low) and empties itself when it
// fills up, so that the transmit side never works from a stale backlog.
// A small lock makes the hand-over between the two threads race-free. The
// frames are allocated with the first Add (echo cancellation in use).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace cp {

class EchoReferenceStore {
 public:
  static constexpr int kFrames = 20;
  static constexpr int kFrameSamples = 1920;

  EchoReferenceStore();

  // Adds one frame (at most kFrameSamples samples are kept; the rest of the
  // slot is silence).
  void Add(const int16_t* samples, int count);
  // Copies the oldest frame (kFrameSamples samples at most, `count` asked
  // for) into `out` and removes it; false when the store is empty.
  bool Take(int16_t* out, int count);
  // Empties the store.
  void Reset();
  int Held() const;

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> frames_;
  int held_ = 0;
  int readIndex_ = 0;
  int writeIndex_ = 0;
};

}  // namespace cp

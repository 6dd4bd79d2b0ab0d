// Rules that decide when the receive ring starts playing (priming) and when a
// packet is dropped because too much audio has piled up (rate stabilisation).
// Used by the receive worker thread only.
#pragma once

#include <cstdint>

#include "audio/ring_buffer.h"
#include "runtime/clock.h"
#include "runtime/stopwatch.h"

namespace cp {

// Bytes of decoded audio per millisecond for a native format (integer
// division). Never below 1, so a rate under 500 Hz cannot lead to a division
// by zero: it then counts each byte as a millisecond.
int BytesPerMs(int sampleRate, int bytesPerSample);

// Milliseconds of audio in `usedBytes` (integer division).
int BufferedMs(int usedBytes, int bytesPerMs);

// Priming: while the ring's output is disabled, enables it once it holds at
// least `jitterBufferMs` of audio. Returns true when it enabled the output.
bool PrimeReceiveRing(CRingBuffer& ring, int bytesPerMs, uint16_t jitterBufferMs);

// Rate stabilisation test, run on receipt of a datagram when its stopwatch
// has expired (first after 1000 ms, then every 200 ms). Each test that finds
// more than jitter buffer + one frame buffered counts one up; from the sixth
// such test in a row on, each test drops one packet. A test that finds no
// excess resets the count; a drop does not.
class RateStabiliser {
 public:
  static constexpr uint32_t kFirstTestMs = 1000;
  static constexpr uint32_t kTestPeriodMs = 200;
  static constexpr int kTestsBeforeDrop = 5;

  explicit RateStabiliser(const IClock& clock) : timer_(clock) { Reset(); }

  // State of a starting worker: first test after 1000 ms, count 0.
  void Reset();

  // Called once per received datagram, before its packets are handled.
  // True when the next in-sequence packet of this datagram is to be dropped
  // ("Dropping packet for rate stabilization!" is logged).
  bool OnDatagram(int bufferedMs, uint16_t jitterBufferMs, uint16_t frameMs);

  int ExcessCount() const { return count_; }

 private:
  Stopwatch timer_;
  int count_ = 0;
};

}  // namespace cp

// The receive step of the receive engine without the socket: takes each
// datagram as received, checks it, puts its packets back into order, decides
// which to decode, which to conceal and which are lost, measures jitter and
// adapts the jitter buffer, applies rate stabilisation, and primes the receive
// ring. Decoding itself is left to the sink, which puts the decoded samples
// into the ring.
//
// Threading: OnDatagram, Start and the sink calls run on the receive worker
// thread only. The statistics getters (PacketsReceived, PacketsLost,
// TakeMaxJitter, JitterBufferMs) may be called from any thread.
//
// Sequencing: packet ID 1 is expected first, then each ID one above the last
// one decoded (16-bit, 65535 is followed by 0). A packet ahead of the expected
// one by at most the resequencer depth is held until the gap closes; a larger
// jump gives the missing packets up as lost and restarts sequencing; a packet
// behind the expected one is late and dropped. A 2-byte stop message ends a
// talk burst: what is buffered plays out, held packets are discarded and the
// ring primes again before the next burst is heard.
//
// A sender whose clock runs slower than the playback device's drains the
// ring within a burst: the device runs dry while nothing is buffered, and
// from then on at nearly every late frame. When that happens a second time
// within a second, the ring primes again, to the jitter buffer plus a
// cushion of a packet (at least 20 ms), so that playback leaves the edge: a
// gap every few seconds at 0.5 % drift (minutes at a real clock's 100 ppm)
// instead of a crackle in each. A one-off dropout adds no delay.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "audio/audio_packet.h"
#include "audio/jitter.h"
#include "audio/packet_resequencer.h"
#include "audio/playout_rules.h"
#include "audio/ring_buffer.h"
#include "runtime/clock.h"
#include "runtime/log_limiter.h"

namespace cp {

// What the receive engine does with the packets the sequencer hands out.
class IAudioReceiveSink {
 public:
  virtual ~IAudioReceiveSink() = default;
  // Decodes one packet and puts the samples into the receive ring.
  virtual void DecodePacket(const AudioPacketView& packet) = 0;
  // Lets the codec conceal one lost frame in its own state; nothing enters
  // the ring.
  virtual void ConcealFrame() = 0;
  // Re-initialises the decoder at the end of a talk burst.
  virtual void ResetDecoder() = 0;
};

struct ReceiveSequencerConfig {
  uint16_t frameMs = 20;         // codec frame duration
  uint8_t framesPerPacket = 1;   // frames per datagram sent by the server
  uint8_t resequencerDepth = 6;  // largest forward gap that is waited for
  bool adaptiveJitterBuffer = false;
  uint16_t configuredJitterBufferMs = 20;  // used when not adaptive
  int bytesPerMs = 16;                     // BytesPerMs() of the native audio format
};

class AudioReceiveSequencer {
 public:
  // A run of late packets with consecutive IDs, lasting at least this long
  // with nothing decoded in between, means the sender restarted its
  // numbering: sequencing restarts at the latest of them.
  static constexpr int kLateRunRestartPackets = 8;
  static constexpr uint32_t kLateRunRestartMs = 500;

  AudioReceiveSequencer(const IClock& clock, CRingBuffer& ring, IAudioReceiveSink& sink);

  // State of a starting worker thread: expects packet ID 1, nothing held,
  // statistics and jitter state 0, jitter buffer at one frame (adaptive) or
  // at the configured size.
  void Start(const ReceiveSequencerConfig& config);

  // One datagram as received (at most kAudioDatagramMaxBytes are read).
  void OnDatagram(std::span<const uint8_t> datagram);
  // The playback device ran dry. When the ring plays and holds nothing (the
  // sender fell behind, not the worker) for the second time within
  // kDryRepeatMs, it primes again with the cushion. True when it did.
  bool OnPlaybackRanDry();
  static constexpr uint16_t kDryCushionMinMs = 20;
  static constexpr uint32_t kDryRepeatMs = 1000;

  uint32_t PacketsReceived() const { return packetsReceived_.load(std::memory_order_relaxed); }
  uint32_t PacketsLost() const { return packetsLost_.load(std::memory_order_relaxed); }
  // Largest |jitter| since the last call; clears it.
  uint16_t TakeMaxJitter() { return maxJitter_.exchange(0, std::memory_order_relaxed); }
  uint16_t JitterBufferMs() const { return jitterBufferMs_.load(std::memory_order_relaxed); }

  // Worker-thread view of the sequencing state (for the engine's diagnostics).
  uint16_t ExpectedId() const { return expectedId_; }
  const CPacketResequencer& Resequencer() const { return resequencer_; }

 private:
  void HandleStopMessage();
  void HandlePacket(const AudioPacketView& packet, bool firstInDatagram, uint32_t arrivalMs,
                    bool& drop);
  void HandleOutOfSequence(const AudioPacketView& packet, uint32_t arrivalMs);
  void HandleLate(const AudioPacketView& packet, int gap, uint32_t arrivalMs);
  void HandleGiveUp(const AudioPacketView& packet, int gap, uint32_t arrivalMs);
  // Decodes an in-order packet and moves the expectation past it.
  void Play(const AudioPacketView& packet);
  // Plays held packets while they continue the sequence.
  void PlayHeldRun();
  // The jitter buffer never asks for more than the ring can hold: priming
  // would then wait for ever and rate stabilisation would never see a
  // surplus, so the ring would stay full (and the delay at its capacity).
  uint16_t BoundedJitterBuffer(uint16_t ms) const;
  // What priming waits for: the jitter buffer and any cushion, within the
  // ring's limit.
  uint16_t PrimeMs() const;
  void AddLost(uint32_t count);
  void LogCumulative() const;

  const IClock& clock_;
  // Lines that a sender provokes at will: malformed datagrams, and packets
  // out of their order.
  LogRateLimiter datagramLog_{"malformed audio datagrams"};
  LogRateLimiter sequenceLog_{"audio packets out of order"};
  LogRateLimiter dryLog_{"playback running dry"};
  CRingBuffer& ring_;
  IAudioReceiveSink& sink_;
  ReceiveSequencerConfig config_;
  CPacketResequencer resequencer_;
  RateStabiliser rate_;
  JitterAdaptation adaptation_;

  uint16_t expectedId_ = 1;
  bool hasPrevArrival_ = false;
  uint32_t prevArrivalMs_ = 0;
  bool resetTiming_ = true;
  uint16_t packetIntervalMs_ = 20;
  uint16_t jitterBufferLocal_ = 20;
  uint16_t jitterBufferLimit_ = 0xFFFF;  // what the ring holds less two frames
  uint16_t cushionMs_ = 0;               // added to the next priming after a dry run
  bool hasDryRun_ = false;
  uint32_t lastDryRunMs_ = 0;

  int lateRun_ = 0;
  uint16_t lastLateId_ = 0;
  uint32_t lateRunStartMs_ = 0;

  std::atomic<uint32_t> packetsReceived_{0};
  std::atomic<uint32_t> packetsLost_{0};
  std::atomic<uint16_t> maxJitter_{0};
  std::atomic<uint16_t> jitterBufferMs_{20};
};

}  // namespace cp

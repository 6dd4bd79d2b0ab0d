/*
 * Puts received audio packets into ID order and turns them into decode and conceal calls on the
 * sink, while pausing and priming the playback ring. Each datagram goes past the rate check, which
 * may ask for one packet to be dropped. The packet with the expected ID then plays at once, and
 * others are held, treated as late or end the wait for a gap. Start must run first, because it
 * sets the limits and the expected ID that the rest relies on. OnDatagram and OnPlaybackRanDry
 * share the cushion and dry-run state and take no lock here.
 */
#include "audio/receive_sequencer.h"

#include <algorithm>
#include <cstdlib>

#include "audio/audio_datagram_parser.h"
#include "runtime/log.h"

namespace cp {

AudioReceiveSequencer::AudioReceiveSequencer(const IClock& clock, CRingBuffer& ring,
                                             IAudioReceiveSink& sink)
    : clock_(clock), ring_(ring), sink_(sink), rate_(clock) {}

void AudioReceiveSequencer::Start(const ReceiveSequencerConfig& config) {
  config_ = config;
  if (config_.bytesPerMs < 1) config_.bytesPerMs = 1;
  resequencer_.Clear();
  rate_.Reset();
  adaptation_ = {};
  expectedId_ = 1;
  hasPrevArrival_ = false;
  prevArrivalMs_ = 0;
  resetTiming_ = true;
  const uint32_t interval = static_cast<uint32_t>(config_.framesPerPacket) * config_.frameMs;
  packetIntervalMs_ = interval > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(interval);
  // Room for the buffer itself, the frame above it that rate stabilisation
  // allows and one more arriving while the ring is at that level.
  const int ringMs = BufferedMs(std::max(ring_.Capacity() - 1, 0), config_.bytesPerMs);
  // A ring of 500 ms with 10 ms frames gives a limit of 480 ms; a ring too small for two frames
  // still gives 1. It must be set before BoundedJitterBuffer is called below, which reads it.
  jitterBufferLimit_ = static_cast<uint16_t>(std::clamp(ringMs - 2 * config_.frameMs, 1, 0xFFFF));
  jitterBufferLocal_ = BoundedJitterBuffer(
      config_.adaptiveJitterBuffer ? config_.frameMs : config_.configuredJitterBufferMs);
  cushionMs_ = 0;
  hasDryRun_ = false;
  lateRun_ = 0;
  packetsReceived_.store(0, std::memory_order_relaxed);
  packetsLost_.store(0, std::memory_order_relaxed);
  maxJitter_.store(0, std::memory_order_relaxed);
  jitterBufferMs_.store(jitterBufferLocal_, std::memory_order_relaxed);
}

void AudioReceiveSequencer::OnDatagram(std::span<const uint8_t> datagram) {
  ReceivedDatagram parsed = ParseReceivedDatagram(datagram, &datagramLog_, clock_.NowMs());
  if (parsed.kind == ReceivedDatagramKind::kDropped) return;

  // Stop messages feed the rate check too. A drop request lasts for this datagram at most: the
  // first in-sequence packet uses it up, and otherwise it lapses.
  bool drop = rate_.OnDatagram(BufferedMs(ring_.GetUsed(), config_.bytesPerMs), jitterBufferLocal_,
                               config_.frameMs);
  if (parsed.kind == ReceivedDatagramKind::kStopMessage) {
    HandleStopMessage();
  } else {
    const uint32_t arrivalMs = clock_.NowMs();
    AudioPacketView packet;
    bool first = true;
    while (parsed.packets.Next(packet)) {
      HandlePacket(packet, first, arrivalMs, drop);
      first = false;
    }
  }
  // The extra cushion serves a single refill, so it goes once priming succeeds.
  if (PrimeReceiveRing(ring_, config_.bytesPerMs, PrimeMs())) {
    cushionMs_ = 0;
  }
}

bool AudioReceiveSequencer::OnPlaybackRanDry() {
  if (ring_.IsOutputDisabled() || ring_.IsDraining() || ring_.GetUsed() > 0) return false;
  const uint32_t now = clock_.NowMs();
  // One dry report is just remembered; a second within kDryRepeatMs acts and uses up the pair, so
  // a third starts a new one. The unsigned subtraction stays right when the millisecond clock
  // wraps.
  const bool repeated = hasDryRun_ && now - lastDryRunMs_ <= kDryRepeatMs;
  hasDryRun_ = !repeated;
  lastDryRunMs_ = now;
  if (!repeated) return false;
  ring_.DisableOutput();
  cushionMs_ = std::max(packetIntervalMs_, kDryCushionMinMs);
  if (dryLog_.Allow(now)) {
    LogMessage(
        "Playback ran dry with nothing received to play: buffering %d ms before playing "
        "again",
        PrimeMs());
  }
  return true;
}

// With a 30 ms jitter buffer and a 20 ms cushion this gives 50, or 40 if the limit is 40. The
// floor of 1 covers a configured buffer of 0.
uint16_t AudioReceiveSequencer::PrimeMs() const {
  const int ms = std::min<int>(jitterBufferLocal_ + cushionMs_, jitterBufferLimit_);
  return static_cast<uint16_t>(std::max(ms, 1));
}

void AudioReceiveSequencer::HandleStopMessage() {
  resetTiming_ = true;
  // The next burst starts afresh: no cushion, no dropout to pair with.
  cushionMs_ = 0;
  hasDryRun_ = false;
  // Repeated stop messages end here, so the decoder is reset and a frame concealed once per stop.
  // expectedId_ is left alone, so the next burst is expected to carry on the numbering.
  if (ring_.IsOutputDisabled()) return;
  ring_.DisableOutput();
  resequencer_.Clear();
  sink_.ResetDecoder();
  sink_.ConcealFrame();
}

void AudioReceiveSequencer::HandlePacket(const AudioPacketView& packet, bool firstInDatagram,
                                         uint32_t arrivalMs, bool& drop) {
  if (resetTiming_) {
    hasPrevArrival_ = false;
    resetTiming_ = false;
  }
  // An out-of-sequence packet leaves before the drop request is looked at, so the request stays
  // for a later packet of the same datagram.
  if (packet.packetId != expectedId_) {
    HandleOutOfSequence(packet, arrivalMs);
    return;
  }

  // Packets of one datagram share an arrival time, so just the first can be measured against the
  // previous datagram.
  if (firstInDatagram && hasPrevArrival_) {
    const int16_t jitter = MeasureJitter(arrivalMs, prevArrivalMs_, packetIntervalMs_);
    const auto magnitude = static_cast<uint16_t>(std::abs(static_cast<int>(jitter)));
    uint16_t current = maxJitter_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so a larger maximum stored meanwhile is never overwritten
    // by a smaller one.
    while (magnitude > current &&
           !maxJitter_.compare_exchange_weak(current, magnitude, std::memory_order_relaxed)) {
    }
    if (config_.adaptiveJitterBuffer &&
        AdaptJitterBufferSize(adaptation_, jitter, config_.frameMs, jitterBufferLocal_)) {
      jitterBufferLocal_ = BoundedJitterBuffer(jitterBufferLocal_);
      jitterBufferMs_.store(jitterBufferLocal_, std::memory_order_relaxed);
    }
  }
  hasPrevArrival_ = true;
  prevArrivalMs_ = arrivalMs;
  // A dropped packet counts as received, not lost, and the sequence moves past it; clearing the
  // flag lets the rest of the datagram play.
  if (drop) {
    drop = false;
    expectedId_ = static_cast<uint16_t>(packet.packetId + 1);
    packetsReceived_.fetch_add(1, std::memory_order_relaxed);
    lateRun_ = 0;
    sink_.ConcealFrame();
  } else {
    Play(packet);
  }
  // Held packets that now continue the sequence play at once rather than
  // waiting for the next out-of-order arrival (a stop message in between
  // would discard them).
  PlayHeldRun();
}

void AudioReceiveSequencer::Play(const AudioPacketView& packet) {
  // Taken from the packet rather than incremented, so playing any packet also moves the sequence
  // to it. The cast wraps 65535 to 0.
  expectedId_ = static_cast<uint16_t>(packet.packetId + 1);
  packetsReceived_.fetch_add(1, std::memory_order_relaxed);
  lateRun_ = 0;
  sink_.DecodePacket(packet);
}

void AudioReceiveSequencer::PlayHeldRun() {
  if (resequencer_.GetCount() == 0) return;
  while (const auto held = resequencer_.Take(expectedId_)) Play(*held);
}

void AudioReceiveSequencer::HandleOutOfSequence(const AudioPacketView& packet, uint32_t arrivalMs) {
  // The next in-sequence arrival must not be measured for jitter across this break.
  hasPrevArrival_ = false;
  PlayHeldRun();
  if (packet.packetId == expectedId_) {
    Play(packet);
    return;
  }
  if (sequenceLog_.Allow(arrivalMs)) {
    LogMessage("Received packet ID %d but expected packet ID %d!", packet.packetId, expectedId_);
  }
  // Brings the distance into the signed 16-bit range so that wrapped IDs compare properly: packet
  // 2 with 65534 expected gives -65532, then 4, which is four ahead.
  int gap = static_cast<int>(packet.packetId) - static_cast<int>(expectedId_);
  if (gap > 32768) {
    gap -= 65536;
  } else if (gap < -32768) {
    gap += 65536;
  }
  if (gap <= 0) {
    HandleLate(packet, gap, arrivalMs);
  } else if (gap <= config_.resequencerDepth) {
    resequencer_.Store(packet, &sequenceLog_, arrivalMs);
  } else {
    HandleGiveUp(packet, gap, arrivalMs);
  }
}

void AudioReceiveSequencer::HandleLate(const AudioPacketView& packet, int gap, uint32_t arrivalMs) {
  if (sequenceLog_.Allow(arrivalMs)) {
    LogMessage("ERROR: Packet ID %d received which was already presumed to be lost! (%d)",
               packet.packetId, gap);
  }
  if (lateRun_ > 0 && packet.packetId == static_cast<uint16_t>(lastLateId_ + 1)) {
    ++lateRun_;
  } else {
    lateRun_ = 1;
    lateRunStartMs_ = arrivalMs;
  }
  lastLateId_ = packet.packetId;
  // Both a long enough run of consecutive IDs and enough elapsed time are needed, so a short burst
  // of stragglers doesn't rewind the sequence. Until then late packets are discarded without
  // touching the counters, and any packet that plays ends the run.
  if (lateRun_ < kLateRunRestartPackets || arrivalMs - lateRunStartMs_ < kLateRunRestartMs) return;

  // The sender's numbering went back: follow it rather than wait for it to
  // catch up with the old sequence.
  resequencer_.Clear();
  LogMessage("Packet sequencing restarted at packet ID %d!", packet.packetId);
  Play(packet);
  LogCumulative();
}

void AudioReceiveSequencer::HandleGiveUp(const AudioPacketView& packet, int gap,
                                         uint32_t arrivalMs) {
  // One frame is concealed per give-up, however many IDs are skipped.
  sink_.ConcealFrame();
  // A sender can jump its numbering at will: these lines are limited too.
  const bool log = sequenceLog_.Allow(arrivalMs);
  if (log) LogMessage("ERROR: Packet(s) assumed lost at packet ID %d!", expectedId_);
  if (resequencer_.GetCount() == 0) {
    // With 10 expected and 20 received, IDs 10 to 19 are lost, which is the gap of 10.
    AddLost(gap);
    Play(packet);
    if (log) LogMessage("Packet sequencing restarted at packet ID %d!", packet.packetId);
  } else {
    // The new packet joins the held ones first, as it may not be the nearest. With 10 expected, 12
    // held and 20 arriving, 10 and 11 are lost, 12 plays, and 20 stays held while 13 is awaited.
    resequencer_.Store(packet, &sequenceLog_, arrivalMs);
    if (const auto nearest = resequencer_.TakeNearest(expectedId_)) {
      // Only the IDs skipped to reach the nearest held packet are given up;
      // any hole after it is counted when it is given up in turn.
      AddLost(static_cast<uint16_t>(nearest->packetId - expectedId_));
      expectedId_ = nearest->packetId;
      if (log) LogMessage("Packet sequencing restarted at packet ID %d!", expectedId_);
      Play(*nearest);
      PlayHeldRun();
    }
  }
  LogCumulative();
}

uint16_t AudioReceiveSequencer::BoundedJitterBuffer(uint16_t ms) const {
  if (ms <= jitterBufferLimit_) return ms;
  LogMessage("Jitter buffer of %d ms does not fit the receive ring; %d ms are used", ms,
             jitterBufferLimit_);
  return jitterBufferLimit_;
}

void AudioReceiveSequencer::AddLost(uint32_t count) {
  packetsLost_.fetch_add(count, std::memory_order_relaxed);
}

void AudioReceiveSequencer::LogCumulative() const {
  LogMessage("Cumulative Packets Received: %d, Cumulative Packets Lost %d!",
             static_cast<int>(PacketsReceived()), static_cast<int>(PacketsLost()));
}

}  // namespace cp

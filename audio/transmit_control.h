// Talk-burst, stop-message and keep-alive rules of the transmit worker,
// without the socket or the codec: the worker reports what each encode heard
// and asks, once per pass, what control datagram to send.
//
// Threading: everything runs on the transmit worker thread except
// RequestStopMessage() and VoiceActive(), which any thread may call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/clock.h"
#include "runtime/stopwatch.h"

namespace cp {

class TransmitBurstControl {
 public:
  static constexpr uint32_t kKeepAliveMs = 1000;

  enum class Action { kNone, kSendStopMessage, kSendKeepAlive };

  explicit TransmitBurstControl(const IClock& clock);

  // State of a starting worker. With a silence suppression time the engine
  // starts suppressed and opens its first burst only on speech. Packet IDs
  // start at 1; the keep-alive period starts now.
  void Start(uint16_t silenceSuppressionMs, uint16_t voiceActivityDetectionMs);

  // Detection rules after each encode while talk is on: `speech` is what the
  // codec's voice detection heard, `encodedLength` the bytes it produced.
  void OnEncoded(bool speech, size_t encodedLength);

  // Frames are encoded (so detection keeps listening) but not sent.
  bool Suppressed() const { return suppressed_; }
  bool Talking() const { return talking_; }
  // Speech has lasted at least the voice activity detection time.
  bool VoiceActive() const { return voiceActive_.load(std::memory_order_relaxed); }

  // Asks for a stop message at the next control step (talk released, engine
  // stopping).
  void RequestStopMessage() { stopPending_.store(true, std::memory_order_relaxed); }
  bool StopMessagePending() const { return stopPending_.load(std::memory_order_relaxed); }

  // The ID for the next packet placed into a datagram (1, 2, ... 65535, 0, ...).
  uint16_t TakePacketId() { return packetId_++; }

  // A datagram went out: the keep-alive period restarts.
  void OnDatagramSent() { keepAliveTimer_.Restart(); }

  // The control step of one pass: a pending stop message first (ends the
  // burst), else a keep-alive once nothing has gone out for a second, else
  // nothing (the worker sleeps). The keep-alive period restarts with either.
  Action ControlStep();

 private:
  Stopwatch voiceTimer_;
  Stopwatch silenceTimer_;
  Stopwatch keepAliveTimer_;
  uint16_t silenceSuppressionMs_ = 0;
  uint16_t voiceActivityDetectionMs_ = 0;
  bool suppressed_ = false;
  bool talking_ = false;
  uint16_t packetId_ = 1;
  std::atomic<bool> voiceActive_{false};
  std::atomic<bool> stopPending_{false};
};

}  // namespace cp

/*
 * Tracks a talk burst from its first speech frame to its stop message. OnEncoded turns each
 * encode's verdict into the talking and suppressed states and requests the stop; a later
 * ControlStep consumes that request and tells the worker what to send.
 */
#include "audio/transmit_control.h"

namespace cp {

TransmitBurstControl::TransmitBurstControl(const IClock& clock)
    : voiceTimer_(clock), silenceTimer_(clock), keepAliveTimer_(clock) {
  Start(0, 0);
}

void TransmitBurstControl::Start(uint16_t silenceSuppressionMs, uint16_t voiceActivityDetectionMs) {
  silenceSuppressionMs_ = silenceSuppressionMs;
  voiceActivityDetectionMs_ = voiceActivityDetectionMs;
  voiceTimer_.Set(0);
  keepAliveTimer_.Set(kKeepAliveMs);
  silenceTimer_.Set(0);
  suppressed_ = silenceSuppressionMs != 0;
  talking_ = false;
  packetId_ = 1;
  voiceActive_.store(false, std::memory_order_relaxed);
}

void TransmitBurstControl::OnEncoded(bool speech, size_t encodedLength) {
  if (speech) {
    if (!talking_) {
      talking_ = true;
      voiceTimer_.Set(voiceActivityDetectionMs_);
      // The first speech frame only starts the timer, so voice becomes active on a later one, and
      // not at all with a detection time of 0.
      suppressed_ = false;
    } else if (!VoiceActive() && voiceActivityDetectionMs_ != 0 && voiceTimer_.Expired()) {
      voiceActive_.store(true, std::memory_order_relaxed);
    }
    return;
  }
  if (talking_) {
    talking_ = false;
    voiceActive_.store(false, std::memory_order_relaxed);
    if (encodedLength == 0) {
      RequestStopMessage();
      suppressed_ = true;
    } else {
      silenceTimer_.Set(silenceSuppressionMs_);
    }
    return;
  }
  // Being suppressed already blocks a second stop request for the same silence.
  if (silenceSuppressionMs_ != 0 && !suppressed_ && silenceTimer_.Expired()) {
    RequestStopMessage();
    suppressed_ = true;
  }
}

TransmitBurstControl::Action TransmitBurstControl::ControlStep() {
  // Reading and clearing in one step keeps a request that another thread makes meanwhile for the
  // next pass.
  if (stopPending_.exchange(false, std::memory_order_relaxed)) {
    keepAliveTimer_.Restart();
    voiceActive_.store(false, std::memory_order_relaxed);
    talking_ = false;
    return Action::kSendStopMessage;
  }
  if (keepAliveTimer_.Expired()) {
    keepAliveTimer_.Restart();
    return Action::kSendKeepAlive;
  }
  return Action::kNone;
}

}  // namespace cp

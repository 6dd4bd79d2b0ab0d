// Turns the sound system's endpoint changes into one IDM_AUDIO_CHANGED for
// the panel once the devices have settled: every change (re)arms a 500 ms
// one-shot, so a burst of arrivals and removals yields a single restart of
// the audio, 500 ms after the last change.
//
// Events arrive on the sound system's thread; Poll() runs on the panel's
// thread in its periodic loop and posts the command when the one-shot is
// due. Both meet under one small lock. Polling from the loop that already
// runs (rather than a timer thread of its own) keeps the command on the
// panel's thread and lets tests step an injected clock.
#pragma once

#include <cstdint>
#include <mutex>

#include "audio/sound_system.h"
#include "runtime/clock.h"
#include "session/dispatch/session_hooks.h"

namespace cp {

inline constexpr uint32_t kDeviceChangeSettleMs = 500;

class CAudioDeviceWatcher final : public ISoundDeviceListener {
 public:
  CAudioDeviceWatcher(IPanelCommandSink& sink, const IClock& clock);

  // Any thread (the sound system's): logs the change and (re)arms the one-shot.
  void OnSoundDeviceEvent(const SoundDeviceEvent& event) override;
  // The panel's thread: posts IDM_AUDIO_CHANGED when the one-shot is due;
  // true when it posted.
  bool Poll();
  // True once after the sound server was reported lost (the panel connects
  // again before restarting the audio).
  bool TakeServerLost();

 private:
  IPanelCommandSink& sink_;
  const IClock& clock_;
  std::mutex lock_;
  bool armed_ = false;
  bool serverLost_ = false;
  uint32_t lastChangeMs_ = 0;
};

}  // namespace cp

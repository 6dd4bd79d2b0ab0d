#include "session/audio/audio_device_watcher.h"

#include "runtime/log.h"
#include "session/dispatch/panel_commands.h"

namespace cp {

CAudioDeviceWatcher::CAudioDeviceWatcher(IPanelCommandSink& sink, const IClock& clock)
    : sink_(sink), clock_(clock) {}

void CAudioDeviceWatcher::OnSoundDeviceEvent(const SoundDeviceEvent& event) {
  switch (event.kind) {
    case SoundDeviceEventKind::kAdded:
      LogMessage("Device Change Event: Device Arrival for Device Interface");
      break;
    case SoundDeviceEventKind::kRemoved:
      LogMessage("Device Change Event: Device Remove Complete for Device Interface");
      break;
    case SoundDeviceEventKind::kServerLost:
      LogMessage("Device Change Event: Sound Server Lost");
      break;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (event.kind == SoundDeviceEventKind::kServerLost) serverLost_ = true;
  armed_ = true;
  lastChangeMs_ = clock_.NowMs();
}

bool CAudioDeviceWatcher::Poll() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!armed_ || clock_.NowMs() - lastChangeMs_ < kDeviceChangeSettleMs) return false;
    armed_ = false;
  }
  // Posted outside the lock: the sink may take locks of its own.
  sink_.PostPanelCommand(IDM_AUDIO_CHANGED, 0);
  return true;
}

bool CAudioDeviceWatcher::TakeServerLost() {
  std::lock_guard<std::mutex> g(lock_);
  const bool lost = serverLost_;
  serverLost_ = false;
  return lost;
}

}  // namespace cp

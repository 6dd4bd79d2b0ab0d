// Parts of the application the session calls without knowing them: the
// audio engines (stop at logout, counters for the statistics report) and
// the main panel window that receives panel commands.
#pragma once

#include <cstdint>

#include "session/login/client_statistics.h"

namespace cp {

class ISessionAudio {
 public:
  virtual ~ISessionAudio() = default;
  // At logout, on the user-interface thread.
  virtual void StopAudioCaptureAndPlayback() = 0;
  // Once a second on the connection thread while statistics are reported;
  // reading resets the largest arrival deviation. Zeros when no audio runs.
  virtual VoiceStatistics ReadVoiceStatistics() = 0;
};

// The main panel window, as far as the session posts commands to it.
class IPanelCommandSink {
 public:
  virtual ~IPanelCommandSink() = default;
  // Posts command `command` with `parameter`; handled later on the
  // user-interface thread. Safe to call from any thread.
  virtual void PostPanelCommand(uint32_t command, uint32_t parameter) = 0;
};

}  // namespace cp

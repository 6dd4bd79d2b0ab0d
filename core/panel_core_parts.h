// The core's own adapters, seen only by core/panel_core.cpp: what the
// session calls of the panel window and of the audio, and the session as
// the window logic sees it.
#pragma once

#include "core/audio_worker.h"
#include "core/core_events.h"
#include "core/panel_core.h"
#include "session/audio/session_audio.h"

namespace cp {

// The "panel window" of the session: every command it posts (connection
// thread, or the owner's thread for the device watcher) becomes an event in
// the inbox.
class CPanelCore::CommandSink final : public IPanelCommandSink {
 public:
  explicit CommandSink(CCoreEventQueue& inbox) : inbox_(inbox) {}
  void PostPanelCommand(uint32_t command, uint32_t parameter) override {
    inbox_.Push(EventFromPanelCommand(command, parameter));
  }

 private:
  CCoreEventQueue& inbox_;
};

// What the session calls of the audio: the stop at logout goes through the
// audio worker; the statistics read is safe from the connection thread.
class CPanelCore::AudioForSession final : public ISessionAudio {
 public:
  AudioForSession(CSessionAudio& audio, CAudioWorker& worker) : audio_(audio), worker_(worker) {}
  void StopAudioCaptureAndPlayback() override {
    worker_.Call<bool>([](CSessionAudio& a) {
      a.StopAudioCaptureAndPlayback();
      return true;
    });
  }
  VoiceStatistics ReadVoiceStatistics() override { return audio_.ReadVoiceStatistics(); }

 private:
  CSessionAudio& audio_;
  CAudioWorker& worker_;
};

// The session as the window logic sees it. Voice activity is reported by
// the audio worker as it happens, so the window's timer has nothing to do.
class CPanelCore::WindowSession final : public IPanelSessionLink {
 public:
  explicit WindowSession(CPanelCore& core) : core_(core) {}
  // While the panel is open it counts as logged in, so the watchdog asks
  // the connection even after the session has left that state.
  bool IsLoggedIn() const override { return core_.panelOpen_; }
  bool CheckConnection() override { return core_.session_.CheckConnection(); }
  void ReportVoiceActivity() override {}

 private:
  CPanelCore& core_;
};

}  // namespace cp

// The session's audio: starting and stopping the audio graph for the
// logged-in panel, configuring both engines from the server's options of this
// client and the local settings, restarting after a configuration or device
// change, the operator's talk / speaker / volume switches and the report of
// voice activity to the server.
//
// Every operation runs on the user-interface thread, except
// ReadVoiceStatistics, which the connection thread calls once a second: the
// creation and destruction of the engines and that read are serialised by a
// lock, so the statistics never read an engine that is being deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_engine_config.h"
#include "audio/audio_level_meter.h"
#include "audio/sound_system.h"
#include "runtime/clock.h"
#include "runtime/wake_event.h"
#include "session/dispatch/session_hooks.h"

namespace cp {

class CAudioGraph;
class CConfigurationData;
class CServerSession;
class CSettingsStore;

inline constexpr int kAudioPathHeadset = 1;
inline constexpr int kAudioPathSpeaker = 2;

class CSessionAudio final : public ISessionAudio {
 public:
  CSessionAudio(CServerSession& session, CSettingsStore& store, const CConfigurationData& config,
                ISoundSystem& sound, const IClock& clock = SystemClock::Instance());
  ~CSessionAudio() override;
  CSessionAudio(const CSessionAudio&) = delete;
  CSessionAudio& operator=(const CSessionAudio&) = delete;

  // Builds the graph and both engines; 0 or the failure (then audio is not
  // started; a graph that was created stays for the next start).
  int32_t StartAudioCaptureAndPlayback(bool captureStreaming, bool runPlayback, bool connectSpeaker,
                                       bool speakerDim);
  void StopAudioCaptureAndPlayback() override;
  // Rebuilds the graph from the current settings and options, keeping talk,
  // speaker, dim and output level. Nothing when there is no graph.
  void RestartAudio();
  // The graph's SetSpeakerConnectState; kAudioGraphFail without a graph.
  int32_t ConnectSpeaker();
  int32_t DisconnectSpeaker();
  // Sends VOICE_ACTIVITY (1010) when the transmit engine's voice activity
  // changed and this client's voice activity detection time is not 0.
  void ReportVoiceActivity();
  VoiceStatistics ReadVoiceStatistics() override;
  // The cumulative counters only (the largest deviation is left unread, so
  // the next report still sees it).
  VoiceStatistics PeekVoiceCounters();

  // --- what the panel needs ---
  bool IsAudioStarted() const { return audioStarted_; }
  bool HasGraph() const { return graph_ != nullptr; }
  CAudioGraph* Graph() const { return graph_.get(); }
  // Talk: nothing without a graph.
  void EnableCaptureStreaming();
  void DisableCaptureStreaming();
  bool IsCaptureStreaming() const;
  // Becomes readable when voice activity may have changed; the next
  // ReportVoiceActivity clears it.
  int VoiceActivityHandle() const { return voiceActivityWake_.Fd(); }
  // The operator's output level (hundredths of a dB, kept to -5000..0): in
  // force at once, and for the engines of every later start.
  void SetAudioOutputVolume(int level);
  int OutputLevel() const { return outputLevel_; }
  // How many of the two configured capture devices were present at the
  // last start (0, 1 or 2).
  int InputDevicesPresent() const { return inputDevicesPresent_; }
  int AudioPath() const { return audioPath_; }
  // The level meters of the microphone and of the received audio: one pair
  // for every graph this object builds, so a reader keeps the reference
  // across restarts. Read on any thread without the audio worker; with no
  // audio running they read 0.
  AudioLevelMeters& Meters() { return meters_; }
  // The codec type given to the transmit engine by the last start (-1 none).
  int ConfiguredCodecType() const { return configuredCodecType_; }
  void SetAudioPath(int path) { audioPath_ = path == kAudioPathSpeaker ? path : kAudioPathHeadset; }

 private:
  int32_t StartLocked(bool captureStreaming, bool runPlayback, bool connectSpeaker,
                      bool speakerDim);
  void StopLocked();
  // Output device name of path `n` (1 headset, 2 speaker) as stored, the
  // old prefix dropped; an empty path-1 name becomes the default sink's.
  std::string OutputDeviceSetting(int n);
  // `name`, or when it is empty the friendly name of the sound server's
  // default endpoint of `flow` (empty when there is none). Logs the choice.
  std::string DefaultWhenUnset(SoundFlow flow, std::string name);
  std::string UserPrefix() const;
  VoiceStatistics ReadCounters(bool withJitter);

  CServerSession& session_;
  CSettingsStore& store_;
  const CConfigurationData& config_;
  ISoundSystem& sound_;
  const IClock& clock_;

  // Signalled by the transmit engine when voice activity starts or ends;
  // declared before the graph, which holds a pointer to it.
  WakeEvent voiceActivityWake_;
  // Declared before the graph: its engines hold pointers to them.
  AudioLevelMeters meters_;
  // Guards the graph pointer and its engines against ReadVoiceStatistics.
  mutable std::mutex engineLock_;
  std::unique_ptr<CAudioGraph> graph_;
  bool audioStarted_ = false;
  int audioPath_ = kAudioPathHeadset;
  int inputDevicesPresent_ = 0;
  uint8_t lastVoiceActive_ = 0;
  int outputLevel_ = kDefaultOutputLevel;
  int configuredCodecType_ = -1;
};

}  // namespace cp

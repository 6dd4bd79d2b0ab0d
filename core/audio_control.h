// The panel's audio as the operator wants it: whether the microphone
// transmits, whether the loudspeaker is connected, the output volume and the
// audio path, with every change carried out on the audio worker. It owns
// that intent (each value has one writer: the setter here) and publishes one
// audio state: the last result of the worker, with the intent on top.
//
// Everything runs on the owner's thread except the jobs it posts, whose
// results come back as AudioResult events through `post` (any thread) and
// are handed to TakeResult on the owner's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "core/core_events.h"
#include "panel/logic/window_logic.h"

namespace cp {

class CAudioWorker;
class CSessionAudio;
class CSettingsStore;
class ISoundSystem;
class ISoundDeviceListener;
class CAudioDeviceWatcher;

inline constexpr int kOutputVolumeMin = -5000;
inline constexpr int kOutputVolumeMax = 0;

class CAudioControl {
 public:
  using PostResult = std::function<void(ev::AudioResult)>;
  CAudioControl(CAudioWorker& worker, CSettingsStore& store, ISoundSystem& sound,
                CAudioDeviceWatcher& watcher, PostResult post);

  // Builds the audio for a new panel: microphone off, playback on, the
  // speaker connected, the stored output volume.
  void Start();
  // Rebuilds the audio from the current settings; without audio running it
  // reports "no audio" unless `startWhenMissing` (a device came back).
  void Restart(bool startWhenMissing);
  // The one writer of the microphone flag.
  void SetMicrophone(bool on);
  void SetSpeaker(bool on);
  // The one clamp of the output volume and the one writer of
  // "AudioOutputVolume".
  void SetOutputVolume(int level);
  void SetAudioPath(int path);
  void SetSpeakerDim(bool dim);

  // A talk request of a front-end without selector keys (the headless
  // `talk`): the first talk switches the microphone on, the last talk off
  // switches it off.
  void TalkOn(uint16_t label);
  void TalkOff(uint16_t label);

  // The worker's result of an operation; results come in the order the
  // operations were asked for, so the last one tells the state.
  void TakeResult(const ev::AudioResult& result);
  // No panel any more: no talk counts, nothing is known of the audio.
  void Forget();

  // The published state: the last result (graph, devices, speaker, path)
  // with the operator's intent where it was changed since.
  const ev::AudioResult& State() const { return state_; }
  // Installed again when the sound server is reached after it was lost
  // (nullptr: the watcher itself). Set before the first restart.
  void SetDeviceListener(ISoundDeviceListener* listener) { listener_ = listener; }
  bool Running() const { return running_; }
  bool MicrophoneOn() const { return microphone_; }
  int OutputVolume() const { return volume_; }

 private:
  CAudioWorker& worker_;
  CSettingsStore& store_;
  ISoundSystem& sound_;
  CAudioDeviceWatcher& watcher_;
  ISoundDeviceListener* listener_ = nullptr;
  PostResult post_;
  ev::AudioResult state_;
  bool running_ = false;
  bool microphone_ = false;
  int volume_ = -1250;
  std::set<uint16_t> talking_;
};

// The audio as the window logic sees it: the published state, and every
// change handed to the audio control (its result comes back as an event and
// refreshes the keys).
class CWindowAudio final : public IPanelAudio {
 public:
  explicit CWindowAudio(CAudioControl& control) : control_(control) {}
  bool StartAudioCaptureAndPlayback() override {
    control_.Start();
    return true;
  }
  bool GraphExists() const override { return control_.State().graph; }
  bool IsCaptureCreated() const override { return control_.State().captureCreated; }
  bool IsCaptureStreaming() const override { return control_.MicrophoneOn(); }
  void EnableCaptureStreaming() override { control_.SetMicrophone(true); }
  void DisableCaptureStreaming() override { control_.SetMicrophone(false); }
  bool IsSpeakerAvailable() const override { return control_.State().speakerAvailable; }
  bool IsHeadsetOutputFound() const override { return control_.State().headsetOutputFound; }
  bool IsSpeakerConnected() const override { return control_.State().speakerConnected; }
  void ConnectSpeaker() override { control_.SetSpeaker(true); }
  void DisconnectSpeaker() override { control_.SetSpeaker(false); }
  void SetAudioOutputVolume(int32_t hundredthsDb) override {
    control_.SetOutputVolume(hundredthsDb);
  }
  int32_t OutputVolume() const override { return control_.OutputVolume(); }
  void RestartAudio() override { control_.Restart(true); }
  int AudioPath() const override { return control_.State().audioPath; }
  void SetAudioPath(int path) override { control_.SetAudioPath(path); }
  int InputDevicesPresent() const override { return control_.State().inputDevicesPresent; }

 private:
  CAudioControl& control_;
};

}  // namespace cp

// The audio graph: one transmit engine and one receive engine, the devices
// they use and the operator's switches (talk, speaker, speaker dim, input
// level, output volume).
//
// All operations run on one thread (the user-interface thread); the engines'
// workers only read what the graph writes into them. The graph creates the
// engines with the sound system and clock it was given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audio/audio_devices.h"
#include "audio/audio_engine_config.h"
#include "audio/audio_level_meter.h"
#include "audio/sound_system.h"
#include "runtime/clock.h"

namespace cp {

class CAudioTxFilter;
class CAudioRxFilter;
class CIpSocket;

inline constexpr int32_t kAudioGraphFail = static_cast<int32_t>(0x80004005);
// Device names are kept to 100 characters.
inline constexpr size_t kAudioGraphNameChars = 100;
// Output channel selection that plays on both channels.
inline constexpr int kChannelFormatBoth = 3;

class CAudioGraph {
 public:
  CAudioGraph(ISoundSystem& sound, const IClock& clock);
  // Destroys the engines (receive engine first).
  ~CAudioGraph();
  CAudioGraph(const CAudioGraph&) = delete;
  CAudioGraph& operator=(const CAudioGraph&) = delete;

  // --- formats and devices ---
  // Capture and playback channels, bytes per sample, the client's rate.
  void SetAudioFormat(int channels, int bytesPerSample, int rate);
  // Capture device of audio path `path` (1 headset, 2 speaker).
  void SetInputDevice(int path, std::string_view name);
  // 0 first channel (mono capture), 1 or 2 a channel of a stereo capture.
  void SetInputChannel(int selection);
  // `index` 0 headset, 1 speaker; selection 0 plays one channel, 1 to 3 two.
  void SetOutputChannelFormat(int index, int selection);
  void SetHeadsetOutputDevice(std::string_view name);
  void SetSpeakerOutputDevice(std::string_view name);
  // Input level 0-100, passed to the transmit engine when it exists.
  void SetInputLevel(uint16_t level);

  // --- engines ---
  // Lists the devices and finds the outputs in use. 0 or the negative
  // enumeration result.
  int32_t ListDevices();
  // The devices in use as the engines' configurations take them (after
  // ListDevices; the output level is left at its default).
  AudioEngineDevices SelectedDevices() const;
  // Creates both engines from their configurations (replacing any left over
  // from a start that failed); they use `socket` (not owned, may be nullptr)
  // and offer their peaks to `meters` (not owned, must outlive the engines;
  // nullptr: no meters).
  void CreateAudioGraphs(const AudioEngineConfigs& configs, CIpSocket* socket,
                         AudioLevelMeters* meters = nullptr);
  // ListDevices, then both engines with the devices in use, the graph's
  // format and default options, without a socket. 0 or the enumeration
  // failure (then no engine is created).
  int32_t InitializeAudioGraphs();
  // Stops and deletes the receive engine, then the transmit engine (whose
  // codec holder the receive engine may use as its echo reference).
  void DestroyAudioGraphs();
  bool IsCaptureCreated() const { return captureCreated_; }
  CAudioTxFilter* TxFilter() const { return tx_.get(); }
  CAudioRxFilter* RxFilter() const { return rx_.get(); }

  void StartCapture();
  void StopCapture();
  void RunPlayback();
  void StopPlayback();
  bool IsPlaybackRunning() const { return playbackRunning_; }

  // --- talk, speaker, dim ---
  void EnableAudioCaptureGraphStreaming();
  void DisableAudioCaptureGraphStreaming();
  bool IsCaptureStreaming() const { return captureStreaming_; }
  // 0, or kAudioGraphFail (nothing changed) when there is no speaker output.
  int32_t SetSpeakerConnectState(bool connected);
  bool IsSpeakerConnected() const { return speakerConnected_; }
  bool IsHeadsetOutputFound() const { return headsetFound_; }
  bool IsSpeakerAvailable() const { return sharedOutputDevice_ ? headsetFound_ : speakerFound_; }
  void SetSpeakerDimEnabled(bool on);
  bool GetSpeakerDimEnabled() const { return speakerDimEnabled_; }
  void UpdateSpeakerDim();

  // --- what is in force ---
  int AudioPath() const { return audioPath_; }
  const std::string& InputDeviceName() const { return inputDeviceName_; }
  const std::string& HeadsetOutputName() const { return headsetOutputName_; }
  const std::string& SpeakerOutputName() const { return speakerOutputName_; }
  uint16_t InputLevel() const { return inputLevel_; }
  bool IsSharedOutputDevice() const { return sharedOutputDevice_; }
  bool GetSpeakerDimState() const { return speakerDimState_; }
  // The channel format last handed to the receive engine (-1 before).
  int PlaybackChannelFormat() const { return playbackChannelFormat_; }
  int SampleRate() const { return sampleRate_; }

 private:
  void SetPlaybackFormat(int channelFormat);
  void SelectOutputDevices();

  ISoundSystem& sound_;
  const IClock& clock_;

  std::string inputDeviceName_;
  std::string headsetOutputName_;
  std::string speakerOutputName_;
  CFilterList captureList_;
  CFilterList renderList_;
  bool captureCreated_ = false;
  bool speakerFound_ = false;
  bool headsetFound_ = false;
  bool captureStarted_ = false;
  bool playbackRunning_ = false;
  bool captureStreaming_ = false;
  int inputChannel_ = 0;
  int headsetChannelFormat_ = 0;
  int speakerChannelFormat_ = 0;
  int captureChannels_ = 1;
  int playbackChannels_ = 1;
  int bytesPerSample_ = 2;
  int sampleRate_ = 8000;
  bool sharedOutputDevice_ = false;
  uint16_t inputLevel_ = 20;
  bool speakerConnected_ = false;
  bool speakerDimEnabled_ = false;
  bool speakerDimState_ = false;
  int audioPath_ = 1;
  int playbackChannelFormat_ = -1;
  // The receive engine is declared last so that it is destroyed first.
  std::unique_ptr<CAudioTxFilter> tx_;
  std::unique_ptr<CAudioRxFilter> rx_;
};

}  // namespace cp

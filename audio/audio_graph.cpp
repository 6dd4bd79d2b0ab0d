#include "audio/audio_graph.h"

#include "audio/audio_rx_filter.h"
#include "audio/audio_tx_filter.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {

CAudioGraph::CAudioGraph(ISoundSystem& sound, const IClock& clock) : sound_(sound), clock_(clock) {}

CAudioGraph::~CAudioGraph() {
  DestroyAudioGraphs();
}

void CAudioGraph::SetAudioFormat(int channels, int bytesPerSample, int rate) {
  captureChannels_ = channels;
  playbackChannels_ = channels;
  bytesPerSample_ = bytesPerSample;
  sampleRate_ = rate;
}

void CAudioGraph::SetInputDevice(int path, std::string_view name) {
  inputDeviceName_ = Utf8Cut(name, kAudioGraphNameChars);
  audioPath_ = path;
}

void CAudioGraph::SetInputChannel(int selection) {
  inputChannel_ = selection;
  if (selection >= 0 && selection <= 2) captureChannels_ = selection == 0 ? 1 : 2;
}

void CAudioGraph::SetOutputChannelFormat(int index, int selection) {
  (index == 0 ? headsetChannelFormat_ : speakerChannelFormat_) = selection;
  if (selection == 0) {
    playbackChannels_ = 1;
  } else if (selection >= 1 && selection <= 3) {
    playbackChannels_ = 2;
  }
}

void CAudioGraph::SetHeadsetOutputDevice(std::string_view name) {
  headsetOutputName_ = Utf8Cut(name, kAudioGraphNameChars);
  if (rx_) rx_->SetOutputDeviceName(headsetOutputName_);
}

void CAudioGraph::SetSpeakerOutputDevice(std::string_view name) {
  speakerOutputName_ = Utf8Cut(name, kAudioGraphNameChars);
  if (rx_) rx_->SetSpeakerOutputDeviceName(speakerOutputName_);
}

void CAudioGraph::SetInputLevel(uint16_t level) {
  inputLevel_ = level;
  if (tx_) tx_->SetAudioInputLevel(level);
}

void CAudioGraph::SetAudioOutputVolume(int level) {
  if (rx_) rx_->SetAudioOutputVolume(level);
}

void CAudioGraph::SetOutputVolumeRange(int volumeMin, int volumeMax) {
  if (rx_) rx_->SetOutputVolumeRange(volumeMin, volumeMax);
}

int32_t CAudioGraph::InitializeAudioGraphs() {
  sharedOutputDevice_ = headsetOutputName_ == speakerOutputName_;
  if (sharedOutputDevice_) LogMessage("Headset and Speaker sharing output device");

  LogMessage("Calling GetCaptureFilterList() ...");
  captureList_.Clear();
  int32_t hr = EnumFiltersToList(sound_, static_cast<int>(SoundFlow::kCapture), captureList_);
  if (hr < 0) {
    LogMessage("***ERROR*** Failed to enumerate audio input devices (0x%0x)",
               static_cast<unsigned>(hr));
    return hr;
  }
  LogMessage("Calling GetRendererFilterList() ...");
  renderList_.Clear();
  hr = EnumFiltersToList(sound_, static_cast<int>(SoundFlow::kRender), renderList_);
  if (hr < 0) return hr;

  // Engines left over from a start that failed half-way are replaced, in the
  // safe order.
  DestroyAudioGraphs();
  LogMessage("Calling CreateAudioCaptureGraph() ...");
  CreateAudioCaptureGraph();
  LogMessage("Calling CreateAudioPlaybackGraph() ...");
  CreateAudioPlaybackGraph();

  captureList_.Clear();
  renderList_.Clear();
  return 0;
}

void CAudioGraph::CreateAudioCaptureGraph() {
  tx_ = std::make_unique<CAudioTxFilter>(sound_, clock_);
  tx_->SetInputDeviceName(inputDeviceName_);
  tx_->SetNativeAudioFormat(inputChannel_, captureChannels_, bytesPerSample_, sampleRate_);
  captureCreated_ = true;
}

void CAudioGraph::CreateAudioPlaybackGraph() {
  rx_ = std::make_unique<CAudioRxFilter>(sound_, clock_);
  rx_->SetOutputDeviceName(headsetOutputName_);
  SetPlaybackFormat(headsetChannelFormat_);
  SelectOutputDevices();
}

void CAudioGraph::SetPlaybackFormat(int channelFormat) {
  playbackChannelFormat_ = channelFormat;
  if (rx_)
    rx_->SetNativeAudioFormat(channelFormat, playbackChannels_, bytesPerSample_, sampleRate_);
}

void CAudioGraph::SelectOutputDevices() {
  headsetFound_ = false;
  speakerFound_ = false;
  if (renderList_.Find(0, headsetOutputName_) >= 0) {
    headsetFound_ = true;
    SetHeadsetOutputDevice(headsetOutputName_);
  }
  if (!sharedOutputDevice_ && renderList_.Find(0, speakerOutputName_) >= 0) {
    speakerFound_ = true;
    SetSpeakerOutputDevice(speakerOutputName_);
  }
}

void CAudioGraph::DestroyAudioGraphs() {
  // The receive engine's worker may read the transmit engine's codec holder
  // (echo reference) until it has ended: it goes first.
  if (rx_) {
    rx_->Stop();
    rx_.reset();
  }
  if (tx_) {
    tx_->Stop();
    tx_.reset();
  }
  captureCreated_ = false;
  playbackRunning_ = false;
  captureStarted_ = false;
  speakerDimState_ = false;
}

void CAudioGraph::StartCapture() {
  captureStarted_ = true;
}

void CAudioGraph::StopCapture() {
  if (!captureStarted_) return;
  if (tx_) tx_->Stop();
  captureStarted_ = false;
}

void CAudioGraph::RunPlayback() {
  if (playbackRunning_) return;
  playbackRunning_ = true;
  if (rx_) rx_->Run();
}

void CAudioGraph::StopPlayback() {
  if (!playbackRunning_) return;
  LogMessage("Successfully Stopped AudioRx filter graph");
  playbackRunning_ = false;
}

void CAudioGraph::EnableAudioCaptureGraphStreaming() {
  LogMessage("CAudioGraph::EnableAudioCaptureGraphStreaming");
  captureStreaming_ = true;
  if (tx_) tx_->EnableTransmit();
}

void CAudioGraph::DisableAudioCaptureGraphStreaming() {
  LogMessage("CAudioGraph::DisableAudioCaptureGraphStreaming");
  captureStreaming_ = false;
  if (tx_) tx_->DisableTransmit();
}

int32_t CAudioGraph::SetSpeakerConnectState(bool connected) {
  if (!sharedOutputDevice_) {
    if (!speakerFound_) return kAudioGraphFail;
    const bool wasRunning = playbackRunning_;
    if (wasRunning) StopPlayback();
    speakerConnected_ = connected;
    LogMessage(
        "CAudioGraph::SetSpeakerConnectState: call m_pAudioRxFilter->SetSpeakerState: "
        "SpeakerConnected: %d",
        speakerConnected_ ? 1 : 0);
    if (rx_) rx_->SetSpeakerState(speakerConnected_ ? 1 : 0);
    UpdateSpeakerDim();
    if (wasRunning) RunPlayback();
    return 0;
  }
  // One device for both: the speaker is the headset stream on both channels.
  if (!headsetFound_) return kAudioGraphFail;
  speakerConnected_ = connected;
  if (rx_) rx_->SetSpeakerState(speakerConnected_ ? 1 : 0);
  SetPlaybackFormat(connected ? kChannelFormatBoth : headsetChannelFormat_);
  return 0;
}

void CAudioGraph::SetSpeakerDimEnabled(bool on) {
  speakerDimEnabled_ = on;
  UpdateSpeakerDim();
}

void CAudioGraph::UpdateSpeakerDim() {
  const bool wanted = speakerDimEnabled_ && audioPath_ != 1 && captureCreated_ && speakerConnected_;
  if (wanted == speakerDimState_) return;
  if (rx_) rx_->SetSpeakerDimState(wanted ? 1 : 0);
  speakerDimState_ = wanted;
}

}  // namespace cp

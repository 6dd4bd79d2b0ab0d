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
}

void CAudioGraph::SetSpeakerOutputDevice(std::string_view name) {
  speakerOutputName_ = Utf8Cut(name, kAudioGraphNameChars);
}

void CAudioGraph::SetInputLevel(uint16_t level) {
  inputLevel_ = level;
  if (tx_) tx_->SetAudioInputLevel(level);
}

int32_t CAudioGraph::ListDevices() {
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
  SelectOutputDevices();
  captureList_.Clear();
  renderList_.Clear();
  return 0;
}

void CAudioGraph::SelectOutputDevices() {
  headsetFound_ = renderList_.Find(0, headsetOutputName_) >= 0;
  // A speaker output that is absent, or the headset's own device, is never
  // a stream of its own.
  speakerFound_ = !sharedOutputDevice_ && renderList_.Find(0, speakerOutputName_) >= 0;
}

AudioEngineDevices CAudioGraph::SelectedDevices() const {
  AudioEngineDevices d;
  d.inputDeviceName = inputDeviceName_;
  d.inputChannel = inputChannel_;
  d.captureChannels = captureChannels_;
  d.inputLevel = inputLevel_;
  d.headsetOutputName = headsetOutputName_;
  d.speakerOutputName = speakerFound_ ? speakerOutputName_ : std::string();
  d.headsetChannelFormat = headsetChannelFormat_;
  d.playbackChannels = playbackChannels_;
  return d;
}

void CAudioGraph::CreateAudioGraphs(const AudioEngineConfigs& configs, CIpSocket* socket,
                                    AudioLevelMeters* meters) {
  // Engines left over from a start that failed half-way are replaced, in the
  // safe order.
  DestroyAudioGraphs();
  LogMessage("Calling CreateAudioCaptureGraph() ...");
  tx_ = std::make_unique<CAudioTxFilter>(sound_, clock_, socket, configs.tx,
                                         meters != nullptr ? &meters->microphone : nullptr);
  captureCreated_ = true;
  LogMessage("Calling CreateAudioPlaybackGraph() ...");
  rx_ = std::make_unique<CAudioRxFilter>(sound_, clock_, socket, configs.rx, tx_->Codec(),
                                         meters != nullptr ? &meters->received : nullptr);
  playbackChannelFormat_ = configs.rx.channelFormat;
}

int32_t CAudioGraph::InitializeAudioGraphs() {
  const int32_t hr = ListDevices();
  if (hr < 0) return hr;
  AudioEngineConfigs configs;
  configs.tx.sampleRate = configs.tx.encodedRate = sampleRate_;
  configs.rx.sampleRate = configs.rx.encodedRate = sampleRate_;
  ApplyAudioEngineDevices(SelectedDevices(), &configs);
  CreateAudioGraphs(configs, nullptr);
  return 0;
}

void CAudioGraph::SetPlaybackFormat(int channelFormat) {
  playbackChannelFormat_ = channelFormat;
  if (rx_) rx_->SetChannelFormat(channelFormat);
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

#include "session/audio/session_audio.h"

#include <optional>

#include "audio/audio_devices.h"
#include "audio/audio_graph.h"
#include "audio/audio_rx_filter.h"
#include "audio/audio_tx_filter.h"
#include "audio/audio_volume.h"
#include "codecs/payload_key_setting.h"
#include "config/configuration_data.h"
#include "config/settings_store.h"
#include "runtime/log.h"
#include "session/audio/audio_engine_config.h"
#include "session/dispatch/panel_requests.h"
#include "session/protocol/message_ids.h"
#include "session/protocol/version.h"
#include "session/server_session.h"

namespace cp {

CSessionAudio::CSessionAudio(CServerSession& session, CSettingsStore& store,
                             const CConfigurationData& config, ISoundSystem& sound,
                             const IClock& clock)
    : session_(session), store_(store), config_(config), sound_(sound), clock_(clock) {}

CSessionAudio::~CSessionAudio() {
  std::lock_guard<std::mutex> g(engineLock_);
  if (audioStarted_) StopLocked();
  graph_.reset();
}

std::string CSessionAudio::UserPrefix() const {
  return "{" + session_.LoginName() + "}: ";
}

std::string CSessionAudio::OutputDeviceSetting(int n) {
  std::string name = store_.GetAudioOutputDevice(n);
  if (StripDirectSoundPrefix(name)) store_.SetAudioOutputDevice(n, name);
  return n == kAudioPathHeadset ? DefaultWhenUnset(SoundFlow::kRender, std::move(name)) : name;
}

std::string CSessionAudio::DefaultWhenUnset(SoundFlow flow, std::string name) {
  const char* what = flow == SoundFlow::kCapture ? "AudioInputDevice" : "AudioOutputDevice";
  if (!name.empty()) {
    LogMessage("%s: '%s'", what, name.c_str());
    return name;
  }
  std::optional<std::string> fallback = DefaultDeviceName(sound_, flow);
  if (!fallback) {
    LogMessage("%s not set and no default device: none used", what);
    return name;
  }
  LogMessage("%s not set: using the sound server's default '%s'", what, fallback->c_str());
  return std::move(*fallback);
}

int32_t CSessionAudio::StartAudioCaptureAndPlayback(bool captureStreaming, bool runPlayback,
                                                    bool connectSpeaker, bool speakerDim) {
  std::lock_guard<std::mutex> g(engineLock_);
  return StartLocked(captureStreaming, runPlayback, connectSpeaker, speakerDim);
}

int32_t CSessionAudio::StartLocked(bool captureStreaming, bool runPlayback, bool connectSpeaker,
                                   bool speakerDim) {
  if (audioStarted_) {
    LogMessage(
        "{%s}: WARNING: Attempt to start Audio Capture and Playback but it was already "
        "started ",
        session_.LoginName().c_str());
    return 0;
  }

  // Path 1 without a device set uses the sound server's default; "(None)"
  // names no device and so selects none, and path 2 has no default.
  const std::string input1 = DefaultWhenUnset(
      SoundFlow::kCapture, store_.GetAudioInputDevice(kAudioPathHeadset, kDeviceNameCapacity));
  const std::string input2 = store_.GetAudioInputDevice(kAudioPathSpeaker, kDeviceNameCapacity);
  CFilterList captureList;
  const int32_t hr = EnumFiltersToList(sound_, static_cast<int>(SoundFlow::kCapture), captureList);
  if (hr < 0) {
    LogMessage("***ERROR*** Failed to enumerate audio input devices (0x%0x)",
               static_cast<unsigned>(hr));
    return hr;
  }
  const bool present1 = captureList.Find(0, input1) >= 0;
  const bool present2 = captureList.Find(0, input2) >= 0;
  inputDevicesPresent_ = (present1 ? 1 : 0) + (present2 ? 1 : 0);
  captureList.Clear();

  if (audioPath_ == kAudioPathHeadset && !present1 && present2) {
    audioPath_ = kAudioPathSpeaker;
  } else if (audioPath_ == kAudioPathSpeaker && !present2 && present1) {
    audioPath_ = kAudioPathHeadset;
  }

  if (!graph_) graph_ = std::make_unique<CAudioGraph>(sound_, clock_);
  configuredCodecType_ = -1;
  const int client = session_.ClientNumber();
  const AudioOptions audio = config_.GetAudioOptions(client);
  graph_->SetAudioFormat(1, 2, audio.GetSampleRate());
  graph_->SetInputDevice(audioPath_, audioPath_ == kAudioPathHeadset ? input1 : input2);
  graph_->SetInputChannel(store_.GetAudioInputChannel(audioPath_));
  graph_->SetInputLevel(store_.GetAudioInputLevel(audioPath_));

  graph_->SetHeadsetOutputDevice(OutputDeviceSetting(1));
  graph_->SetSpeakerOutputDevice(OutputDeviceSetting(2));
  graph_->SetOutputChannelFormat(0, store_.GetAudioOutputChannel(1));
  graph_->SetOutputChannelFormat(1, store_.GetAudioOutputChannel(2));

  LogMessage("Calling m_pAudioGraph->InitializeAudioGraphs() ...");
  const int32_t result = graph_->ListDevices();
  if (result >= 0) {
    // Both engines get their whole configuration, the operator's output
    // level included, before their workers start.
    AudioEngineDevices devices = graph_->SelectedDevices();
    devices.outputLevel = outputLevel_;
    const AudioEngineConfigs configs = BuildAudioEngineConfigs(
        audio, config_.GetClientOptions(client), session_.ServerVersion(),
        LoadAudioPayloadKey(store_), static_cast<uint16_t>(client), devices);
    SetLogPrefix(UserPrefix());
    graph_->CreateAudioGraphs(configs, &session_.VoiceSocket(), &meters_);
    graph_->TxFilter()->SetVoiceActivityWake(&voiceActivityWake_);
    configuredCodecType_ = configs.tx.codecType;
  }
  LogMessage("... Done.");
  if (result < 0) return result;

  // A new graph starts with streaming off while the engine transmits: make
  // both agree with what was asked for.
  if (captureStreaming) {
    graph_->EnableAudioCaptureGraphStreaming();
  } else {
    graph_->DisableAudioCaptureGraphStreaming();
  }
  graph_->StartCapture();
  if (speakerDim) graph_->SetSpeakerDimEnabled(true);
  if (connectSpeaker || !graph_->IsHeadsetOutputFound()) graph_->SetSpeakerConnectState(true);
  if (runPlayback) graph_->RunPlayback();
  audioStarted_ = true;
  return 0;
}

void CSessionAudio::StopAudioCaptureAndPlayback() {
  std::lock_guard<std::mutex> g(engineLock_);
  StopLocked();
}

void CSessionAudio::StopLocked() {
  if (!audioStarted_) {
    LogMessage(
        "{%s}: WARNING: Attempt to stop Audio Capture and Playback but it is already "
        "stopped.",
        session_.LoginName().c_str());
    return;
  }
  if (graph_) {
    graph_->StopPlayback();
    graph_->StopCapture();
    graph_->DestroyAudioGraphs();
  }
  graph_.reset();
  // What the last engines offered is not shown after them.
  (void)meters_.Take();
  audioStarted_ = false;
}

void CSessionAudio::RestartAudio() {
  std::lock_guard<std::mutex> g(engineLock_);
  if (!graph_) return;
  const bool streaming = graph_->IsCaptureStreaming();
  const bool speaker = graph_->IsSpeakerConnected();
  const bool dim = graph_->GetSpeakerDimEnabled();
  StopLocked();
  // The new engines start at the level in force.
  StartLocked(streaming, true, speaker, dim);
}

int32_t CSessionAudio::ConnectSpeaker() {
  return graph_ ? graph_->SetSpeakerConnectState(true) : kAudioGraphFail;
}

int32_t CSessionAudio::DisconnectSpeaker() {
  return graph_ ? graph_->SetSpeakerConnectState(false) : kAudioGraphFail;
}

void CSessionAudio::EnableCaptureStreaming() {
  if (graph_) graph_->EnableAudioCaptureGraphStreaming();
}

void CSessionAudio::DisableCaptureStreaming() {
  if (graph_) graph_->DisableAudioCaptureGraphStreaming();
}

bool CSessionAudio::IsCaptureStreaming() const {
  return graph_ && graph_->IsCaptureStreaming();
}

void CSessionAudio::SetAudioOutputVolume(int level) {
  outputLevel_ = ClampOutputLevel(level, kOutputVolumeRangeMin, kOutputVolumeRangeMax);
  if (graph_ && graph_->RxFilter()) graph_->RxFilter()->SetAudioOutputVolume(outputLevel_);
}

void CSessionAudio::ReportVoiceActivity() {
  voiceActivityWake_.Reset();
  if (!graph_ || !graph_->TxFilter()) return;
  uint8_t active = 0;
  graph_->TxFilter()->GetVoiceActive(&active);
  if (active == lastVoiceActive_) return;
  if (config_.GetClientOptions(session_.ClientNumber()).GetVoiceActivityTime() != 0) {
    SendPanelRequest(session_.SessionQueue(), PanelRequest{VOICE_ACTIVITY, 0, {active}});
  }
  lastVoiceActive_ = active;
}

VoiceStatistics CSessionAudio::ReadVoiceStatistics() {
  return ReadCounters(true);
}

VoiceStatistics CSessionAudio::PeekVoiceCounters() {
  return ReadCounters(false);
}

VoiceStatistics CSessionAudio::ReadCounters(bool withJitter) {
  std::lock_guard<std::mutex> g(engineLock_);
  VoiceStatistics s;
  s.serverPacketsReceived = session_.SendAudioPacketsReceived();
  s.serverPacketsLost = session_.SendAudioPacketsLost();
  if (!graph_) return s;
  if (CAudioRxFilter* rx = graph_->RxFilter()) {
    rx->GetPacketCounts(&s.packetsReceived, &s.packetsLost);
    rx->GetStatistics(&s.bytesReceived, &s.bytesDecoded, &s.bytesPlayedOut);
    s.underruns = rx->Underruns();
    s.playoutBufferedMs = rx->BufferedMs();
    s.deviceLatencyMs = rx->PrimaryLatencyMicros() / 1000;
    if (withJitter) {
      uint16_t maxJitter = 0;
      uint16_t bufferMs = 0;
      rx->GetJitterStatistics(&maxJitter, &bufferMs);
      s.largestDeviationMs = maxJitter;
      s.jitterBufferMs = bufferMs;
    }
  }
  if (CAudioTxFilter* tx = graph_->TxFilter()) {
    tx->GetStatistics(&s.bytesCaptured, &s.bytesResampled, &s.bytesSent);
  }
  return s;
}

}  // namespace cp

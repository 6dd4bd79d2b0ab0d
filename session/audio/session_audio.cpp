#include "session/audio/session_audio.h"

#include "audio/audio_devices.h"
#include "audio/audio_graph.h"
#include "audio/audio_rx_filter.h"
#include "audio/audio_tx_filter.h"
#include "codecs/payload_key_setting.h"
#include "config/configuration_data.h"
#include "config/settings_store.h"
#include "runtime/log.h"
#include "session/protocol/message_ids.h"
#include "session/dispatch/panel_requests.h"
#include "session/server_session.h"
#include "session/protocol/version.h"

namespace cp {
namespace {

constexpr uint8_t kDebugInfoFlag = 1;
// Servers older than these versions know only codec 1 and dim step 2.
constexpr uint8_t kOldServerCodec = 1;
constexpr uint8_t kOldServerDimStep = 2;

bool OlderThanCodecChoice(const VersionRecord& v) {
  return IsVersionBelow(v, 2, 1, 0, 92);
}
bool OlderThanDimStep(const VersionRecord& v) {
  return IsVersionBelow(v, 2, 1, 0, 103);
}

}  // namespace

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
  return name;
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

  const std::string input1 = store_.GetAudioInputDevice(kAudioPathHeadset, kDeviceNameCapacity);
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
  const AudioOptions audio = config_.GetAudioOptions(session_.ClientNumber());
  graph_->SetAudioFormat(1, 2, audio.GetSampleRate());
  graph_->SetInputDevice(audioPath_, audioPath_ == kAudioPathHeadset ? input1 : input2);
  graph_->SetInputChannel(store_.GetAudioInputChannel(audioPath_));

  graph_->SetHeadsetOutputDevice(OutputDeviceSetting(1));
  graph_->SetSpeakerOutputDevice(OutputDeviceSetting(2));
  graph_->SetOutputChannelFormat(0, store_.GetAudioOutputChannel(1));
  graph_->SetOutputChannelFormat(1, store_.GetAudioOutputChannel(2));

  LogMessage("Calling m_pAudioGraph->InitializeAudioGraphs() ...");
  int32_t result = graph_->InitializeAudioGraphs();
  LogMessage("... Done.");
  if (result < 0) return result;

  CAudioCodecHolder* transmitCodec = nullptr;
  result = ConfigureAudioTransmitter(&transmitCodec);
  if (result < 0) {
    LogMessage("***ERROR*** Failed to configure Audio Transmit filter (0x%0x)",
               static_cast<unsigned>(result));
    return result;
  }
  result = ConfigureAudioReceiver(transmitCodec);
  if (result < 0) {
    LogMessage("***ERROR*** Failed to configure Audio Receive filter (0x%0x)",
               static_cast<unsigned>(result));
    return result;
  }

  graph_->SetInputLevel(store_.GetAudioInputLevel(audioPath_));
  graph_->SetOutputVolumeRange(kOutputVolumeRangeMin, kOutputVolumeRangeMax);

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

int32_t CSessionAudio::ConfigureAudioTransmitter(CAudioCodecHolder** transmitCodec) {
  *transmitCodec = nullptr;
  CAudioTxFilter* tx = graph_->TxFilter();
  if (!tx) return 0;
  const int client = session_.ClientNumber();
  const AudioOptions audio = config_.GetAudioOptions(client);
  const ClientOptions options = config_.GetClientOptions(client);
  const auto fail = [](const char* text, int32_t hr) {
    LogMessage("%s", text);
    return hr < 0 ? hr : kAudioGraphFail;
  };
  int32_t hr = tx->SetDebugInfo(kDebugInfoFlag, UserPrefix(), GetLogSink());
  if (hr < 0) return fail("ERROR: Unable to configure Tx Debug Info", hr);
  tx->SetInputDeviceName(graph_->InputDeviceName());
  tx->SetVoiceActivityWake(&voiceActivityWake_);
  if ((hr = tx->SetSocket(&session_.VoiceSocket())) < 0) {
    return fail("ERROR: Unable to configure Tx Socket", hr);
  }
  if ((hr = tx->SetEncodedAudioFormat(1, 2, audio.GetSampleRate())) < 0) {
    return fail("ERROR: Unable to configure Tx Encoded Audio Format", hr);
  }
  if ((hr = tx->SetAutomaticGainControl(audio.GetAgcOn() ? 1 : 0, audio.GetAgcLevel())) < 0) {
    return fail("ERROR: Unable to configure Tx Automatic Gain Control", hr);
  }
  if ((hr = tx->SetSilenceSuppressionTime(audio.GetSilenceSuppressionTime())) < 0) {
    return fail("ERROR: Unable to configure Tx Silence Suppression Time", hr);
  }
  // The client options read a stored 1 as 100 ms.
  if ((hr = tx->SetVoiceActivityDetectionTime(options.GetVoiceActivityTime())) < 0) {
    return fail("ERROR: Unable to configure Tx Voice Activity Detection Time", hr);
  }
  if ((hr = tx->SetVariableBitRate(audio.GetVariableBitRate() ? 1 : 0)) < 0) {
    return fail("ERROR: Unable to configure Tx Variable Bit Rate", hr);
  }
  const uint8_t frames = audio.GetFramesPerPacket();
  if ((hr = tx->SetFramesPerPacket(frames, frames)) < 0) {
    return fail("ERROR: Unable to configure Tx Frames Per Packet", hr);
  }
  if ((hr = tx->SetEncodingComplexity(audio.GetEncodingComplexity())) < 0) {
    return fail("ERROR: Unable to configure Tx Encoding Complexity", hr);
  }
  if ((hr = tx->SetEncodingQuality(audio.GetEncodingQuality())) < 0) {
    return fail("ERROR: Unable to configure Tx Encoding Quality", hr);
  }
  if ((hr = tx->SetEchoCancellation(audio.GetEchoCancellationOn() ? 1 : 0,
                                    audio.GetEchoCancellationTail())) < 0) {
    return fail("ERROR: Unable to configure Tx Echo Cancellation", hr);
  }
  if ((hr = tx->SetEncryption(audio.GetPayloadEncryption() ? 1 : 0)) < 0) {
    return fail("ERROR: Unable to configure Tx Encryption", hr);
  }
  tx->SetPayloadKey(LoadAudioPayloadKey(store_));
  const uint8_t codec =
      OlderThanCodecChoice(session_.ServerVersion()) ? kOldServerCodec : audio.GetCodecType();
  CAudioCodecHolder* holder = tx->SetAudioCodec(codec);
  if (!holder) return fail("ERROR: Unable to configure Tx Audio Codec", kAudioGraphFail);
  graph_->SetInputLevel(store_.GetAudioInputLevel(audioPath_));
  if ((hr = tx->SetClientId(static_cast<uint16_t>(client))) < 0) {
    return fail("ERROR: Unable to configure Tx Client Id", hr);
  }
  *transmitCodec = holder;
  configuredCodecType_ = codec;
  return 0;
}

int32_t CSessionAudio::ConfigureAudioReceiver(CAudioCodecHolder* transmitCodec) {
  CAudioRxFilter* rx = graph_->RxFilter();
  if (!rx) return 0;
  const std::string name = session_.LoginName();
  const AudioOptions audio = config_.GetAudioOptions(session_.ClientNumber());
  const auto fail = [](const std::string& text, int32_t hr) {
    LogMessage("%s", text.c_str());
    return hr < 0 ? hr : kAudioGraphFail;
  };
  int32_t hr = rx->SetDebugInfo(kDebugInfoFlag, UserPrefix(), GetLogSink());
  if (hr < 0) return fail(UserPrefix() + "ERROR: Unable to configure Rx Debug Info", hr);
  if ((hr = rx->SetOutputDeviceName(graph_->HeadsetOutputName())) < 0) {
    return fail(UserPrefix() + "ERROR: Unable to configure Output Device Name", hr);
  }
  if ((hr = rx->SetJitterBufferSize(audio.GetAdaptiveJitterBuffer() ? 1 : 0,
                                    audio.GetJitterBufferSize())) < 0) {
    return fail("ERROR: Unable to configure Rx Jitter Buffer Size", hr);
  }
  if ((hr = rx->SetFramesPerPacket(audio.GetFramesPerPacket())) < 0) {
    return fail("ERROR: Unable to configure Rx Frames Per Packets", hr);
  }
  if ((hr = rx->SetResequencerDepth(audio.GetResequencerDepth())) < 0) {
    return fail("ERROR: Unable to configure Rx Packet Resequencer Depth", hr);
  }
  if ((hr = rx->SetSocket(&session_.VoiceSocket())) < 0) {
    return fail("ERROR: Unable to configure Rx Socket", hr);
  }
  if ((hr = rx->SetEncodedAudioFormat(1, 2, audio.GetSampleRate())) < 0) {
    return fail("ERROR: Unable to configure Rx Encoded Audio Format", hr);
  }
  if ((hr = rx->SetEchoCancellation(audio.GetEchoCancellationOn() ? 1 : 0, transmitCodec)) < 0) {
    return fail("ERROR: Unable to configure Rx Echo Cancellation", hr);
  }
  if ((hr = rx->SetEncryption(audio.GetPayloadEncryption() ? 1 : 0)) < 0) {
    return fail("ERROR: Unable to configure Rx Encryption", hr);
  }
  rx->SetPayloadKey(LoadAudioPayloadKey(store_));
  // The level in force before the worker opens its outputs, which it does
  // once it has its codec: both outputs start at this level.
  rx->SetOutputVolumeRange(kOutputVolumeRangeMin, kOutputVolumeRangeMax);
  rx->SetAudioOutputVolume(lastOutputLevel_);
  const VersionRecord version = session_.ServerVersion();
  const uint8_t codec = OlderThanCodecChoice(version) ? kOldServerCodec : audio.GetCodecType();
  if ((hr = rx->SetAudioCodec(codec)) < 0) {
    return fail("ERROR: Unable to configure Rx Audio Codec", hr);
  }
  const uint8_t step = OlderThanDimStep(version) ? kOldServerDimStep : audio.GetDimReductionStep();
  if ((hr = rx->SetSpeakerDimStep(step)) < 0) {
    return fail("ERROR: Unable to configure Rx Speaker Dim Reduction Step", hr);
  }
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
  audioStarted_ = false;
}

void CSessionAudio::RestartAudio() {
  std::lock_guard<std::mutex> g(engineLock_);
  if (!graph_) return;
  const bool streaming = graph_->IsCaptureStreaming();
  const bool speaker = graph_->IsSpeakerConnected();
  const bool dim = graph_->GetSpeakerDimEnabled();
  const int level = graph_->RxFilter() ? graph_->RxFilter()->OutputLevel() : lastOutputLevel_;
  StopLocked();
  StartLocked(streaming, true, speaker, dim);
  lastOutputLevel_ = level;
  if (graph_) graph_->SetAudioOutputVolume(level);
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
  lastOutputLevel_ = level;
  if (graph_) graph_->SetAudioOutputVolume(level);
}

int CSessionAudio::OutputLevel() const {
  if (graph_ && graph_->RxFilter()) return graph_->RxFilter()->OutputLevel();
  return lastOutputLevel_;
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
  if (!graph_) return s;
  if (CAudioRxFilter* rx = graph_->RxFilter()) {
    rx->GetPacketCounts(&s.packetsReceived, &s.packetsLost);
    uint32_t decoded = 0;
    uint32_t playout = 0;
    rx->GetStatistics(&s.bytesReceived, &decoded, &playout);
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
    uint32_t captured = 0;
    uint32_t resampled = 0;
    tx->GetStatistics(&captured, &resampled, &s.bytesSent);
  }
  return s;
}

}  // namespace cp

#include "audio/audio_rx_filter.h"

#include <algorithm>

#include "audio/audio_rx_worker.h"
#include "codecs/audio_codec_holder.h"
#include "runtime/ip_socket.h"

namespace cp {

namespace {

std::string DeviceName(std::string_view name) {
  // At most 255 characters (code points), never cutting one in half.
  size_t chars = 0;
  size_t end = 0;
  while (end < name.size() && chars < CAudioRxFilter::kDeviceNameChars) {
    ++end;
    while (end < name.size() && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return std::string(name.substr(0, end));
}

AudioRxConfig Bounded(AudioRxConfig config) {
  config.headsetOutputName = DeviceName(config.headsetOutputName);
  config.speakerOutputName = DeviceName(config.speakerOutputName);
  config.deviceFillMs = std::max(config.deviceFillMs, 1);
  return config;
}

}  // namespace

CAudioRxFilter::CAudioRxFilter(ISoundSystem& sound, const IClock& clock, CIpSocket* socket,
                               const AudioRxConfig& config, CAudioCodecHolder* echoReference,
                               AudioLevelMeter* meter)
    : CThread("CAudioRxFilter"),
      sound_(sound),
      clock_(clock),
      sequencer_(clock, ring_, sink_),
      volume_(sound),
      config_(Bounded(config)),
      socket_(socket),
      echoReference_(echoReference),
      meter_(meter),
      channelFormat_(config.channelFormat) {
  LogMessage("CAudioRxFilter::SetOutputDeviceName: Set Output Device Name: %s",
             config_.headsetOutputName.c_str());
  LogMessage(
      "CAudioRxFilter::SetNativeAudioFormat: ChannelFormat: %d, NumChannels: %d, BytesPerSample: "
      "%d, SampleRateInHz: %d",
      config_.channelFormat, config_.channels, 2, config_.sampleRate);
  // The level in force before any output opens: each output takes it (or a
  // later one) when the worker finds it.
  volume_.SetOutputVolumeRange(config_.volumeMin, config_.volumeMax);
  volume_.SetAudioOutputVolume(config_.outputLevel);
  ring_.Initialize(kRingBytes, "Receive ");
  ring_.DisableOutput();
  ring_.DisableInput();
  Start();
}

CAudioRxFilter::~CAudioRxFilter() {
  // Shortens the worker's current wait; it sees the stop request at the
  // latest one poll time-out later.
  wakeup_.Signal();
  StopAndWait();
}

int32_t CAudioRxFilter::SetSpeakerDimState(uint8_t state) {
  speakerDimState_.store(state);
  return 0;
}

void CAudioRxFilter::SetChannelFormat(int channelFormat) {
  LogMessage(
      "CAudioRxFilter::SetNativeAudioFormat: ChannelFormat: %d, NumChannels: %d, BytesPerSample: "
      "%d, SampleRateInHz: %d",
      channelFormat, config_.channels, 2, config_.sampleRate);
  channelFormat_.store(channelFormat);
}

int32_t CAudioRxFilter::SetAudioOutputVolume(int level) {
  return volume_.SetAudioOutputVolume(level);
}

int CAudioRxFilter::OutputLevel() const {
  return volume_.OutputLevel();
}

void CAudioRxFilter::Run() {
  LogMessage("CAudioRxFilter::Run()...");
  inputWanted_.store(true);
  wakeup_.Signal();
}

void CAudioRxFilter::Stop() {
  LogMessage("CAudioRxFilter::Stop()...");
  inputWanted_.store(false);
  stopCount_.fetch_add(1);
  wakeup_.Signal();
}

void CAudioRxFilter::SetSpeakerState(uint8_t connected) {
  speakerConnected_.store(connected != 0);
  wakeup_.Signal();
}

void CAudioRxFilter::GetStatistics(uint32_t* receivedPayload, uint32_t* decoded,
                                   uint32_t* playout) const {
  if (receivedPayload != nullptr) *receivedPayload = receivedPayloadBytes_.load();
  if (decoded != nullptr) *decoded = decodedBytes_.load();
  if (playout != nullptr) *playout = playoutBytes_.load();
}

void CAudioRxFilter::GetPacketCounts(uint32_t* received, uint32_t* lost) const {
  if (received != nullptr) *received = sequencer_.PacketsReceived();
  if (lost != nullptr) *lost = sequencer_.PacketsLost();
}

void CAudioRxFilter::GetJitterStatistics(uint16_t* maxJitter, uint16_t* jitterBufferMs) {
  const uint16_t jitter = sequencer_.TakeMaxJitter();
  if (maxJitter != nullptr) *maxJitter = jitter;
  if (jitterBufferMs != nullptr) *jitterBufferMs = sequencer_.JitterBufferMs();
}

// --- worker side ---

void CAudioRxFilter::Sink::DecodePacket(const AudioPacketView& packet) {
  engine_.DecodeAudioReceivePacket(&packet);
}

void CAudioRxFilter::Sink::ConcealFrame() {
  engine_.DecodeAudioReceivePacket(nullptr);
}

void CAudioRxFilter::Sink::ResetDecoder() {
  if (engine_.codec_) engine_.codec_->InitializeDecoder();
}

void CAudioRxFilter::DecodeAudioReceivePacket(const AudioPacketView* packet) {
  if (!codec_ || !decodeBuffer_) return;
  int outLength = std::clamp(codec_->GetFrameSamples() * 2, 0, decodeBufferBytes_);
  if (packet == nullptr) {
    // The codec conceals the lost frame in its own state; nothing is played.
    codec_->Decode(nullptr, 0, decodeBuffer_.get(), outLength);
    return;
  }
  const auto payload = packet->Payload();
  const int length = static_cast<int>(payload.size());
  receivedPayloadBytes_.fetch_add(static_cast<uint32_t>(length));
  codec_->Decode(payload.data(), length, decodeBuffer_.get(), outLength);
  decodedBytes_.store(codec_->GetDecoderStatistic());
  if (outLength <= 0) return;
  playoutBytes_.fetch_add(static_cast<uint32_t>(outLength));
  ring_.Put(decodeBuffer_.get(), static_cast<size_t>(outLength));
}

bool CAudioRxFilter::WaitForSocket() {
  LogMessage("CAudioRxFilter::Thread: AudioSocket: %p, AudioCodec: %d", static_cast<void*>(socket_),
             static_cast<int>(config_.codecType));
  // Without a socket there is nothing to receive: wait to be destroyed.
  while (socket_ == nullptr && !IsStopRequested()) {
    wakeup_.Wait(kIdlePollTimeoutMs);
    wakeup_.Reset();
  }
  return !IsStopRequested();
}

void CAudioRxFilter::ApplyRequests() {
  const uint32_t stops = stopCount_.load();
  if (stops != seenStopCount_) {
    seenStopCount_ = stops;
    ring_.DisableInput();
  }
  if (inputWanted_.load()) {
    if (ring_.IsInputDisabled()) ring_.EnableInput();
  } else if (!ring_.IsInputDisabled()) {
    ring_.DisableInput();
  }
}

void CAudioRxFilter::Thread() {
  SetPriority(kThreadPriorityTimeCritical);
  if (WaitForSocket()) {
    AudioRxWorker worker(*this);
    worker.Run();
  }
  streaming_.store(false);
  ended_.store(true);
}

}  // namespace cp

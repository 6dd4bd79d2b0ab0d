#include "audio/audio_rx_filter.h"

#include <algorithm>

#include "audio/audio_rx_worker.h"
#include "codecs/audio_codec_holder.h"
#include "runtime/ip_socket.h"

namespace cp {

CAudioRxFilter::CAudioRxFilter(ISoundSystem& sound, const IClock& clock)
    : CThread("CAudioRxFilter"),
      sound_(sound),
      clock_(clock),
      sequencer_(clock, ring_, sink_),
      volume_(sound) {
  ring_.Initialize(kRingBytes, "Receive");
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

int32_t CAudioRxFilter::SetDebugInfo(uint16_t flag, std::string_view logPrefix, LogSink sink) {
  debugFlag_.store(flag);
  SetLogPrefix(logPrefix);
  renameRing_.store(true);
  if (sink != nullptr) SetLogSink(sink);
  wakeup_.Signal();
  return 0;
}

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

}  // namespace

int32_t CAudioRxFilter::SetOutputDeviceName(std::string_view name) {
  std::string copy = DeviceName(name);
  LogMessage("CAudioRxFilter::SetOutputDeviceName: Set Output Device Name: %s", copy.c_str());
  std::lock_guard lock(namesMutex_);
  outputDeviceName_ = std::move(copy);
  return 0;
}

int32_t CAudioRxFilter::SetSpeakerOutputDeviceName(std::string_view name) {
  std::string copy = DeviceName(name);
  LogMessage("CAudioRxFilter::SetSpeakerOutputDeviceName: Set Output Device Name: %s",
             copy.c_str());
  std::lock_guard lock(namesMutex_);
  speakerOutputDeviceName_ = std::move(copy);
  return 0;
}

std::string CAudioRxFilter::OutputDeviceName() const {
  std::lock_guard lock(namesMutex_);
  return outputDeviceName_;
}

std::string CAudioRxFilter::SpeakerOutputDeviceName() const {
  std::lock_guard lock(namesMutex_);
  return speakerOutputDeviceName_;
}

int32_t CAudioRxFilter::SetJitterBufferSize(uint8_t adaptive, uint16_t ms) {
  adaptiveJitterBuffer_.store(adaptive);
  configuredJitterBufferMs_.store(ms);
  return 0;
}

int32_t CAudioRxFilter::SetFramesPerPacket(uint8_t count) {
  framesPerPacket_.store(count);
  return 0;
}

int32_t CAudioRxFilter::SetResequencerDepth(uint8_t depth) {
  resequencerDepth_.store(depth);
  return 0;
}

int32_t CAudioRxFilter::SetSocket(CIpSocket* socket) {
  LogMessage("CAudioRxFilter::SetSocket");
  socket_.store(socket);
  wakeup_.Signal();
  return 0;
}

int32_t CAudioRxFilter::SetEncodedAudioFormat(int channels, int bytesPerSample, int rate) {
  encodedChannels_.store(channels);
  encodedBytesPerSample_.store(bytesPerSample);
  encodedSampleRate_.store(rate);
  return 0;
}

int32_t CAudioRxFilter::SetEchoCancellation(uint8_t enabled, CAudioCodecHolder* transmitCodec) {
  echoCancellation_.store(enabled);
  echoReference_.store(transmitCodec);
  return 0;
}

int32_t CAudioRxFilter::SetEncryption(uint8_t on) {
  encryption_.store(on);
  return 0;
}

int32_t CAudioRxFilter::SetAudioCodec(uint8_t codecType) {
  codecType_.store(codecType);
  wakeup_.Signal();
  return 0;
}

int32_t CAudioRxFilter::SetSpeakerDimStep(uint8_t step) {
  speakerDimStep_.store(step);
  return 0;
}

int32_t CAudioRxFilter::SetSpeakerDimState(uint8_t state) {
  speakerDimState_.store(state);
  return 0;
}

int32_t CAudioRxFilter::SetNativeAudioFormat(int channelFormat, int channels, int bytesPerSample,
                                             int rate) {
  LogMessage(
      "CAudioRxFilter::SetNativeAudioFormat: ChannelFormat: %d, NumChannels: %d, BytesPerSample: "
      "%d, SampleRateInHz: %d",
      channelFormat, channels, bytesPerSample, rate);
  channelFormat_.store(channelFormat);
  channels_.store(channels);
  bytesPerSample_.store(bytesPerSample);
  sampleRate_.store(rate);
  return 0;
}

int32_t CAudioRxFilter::SetOutputVolumeRange(int volumeMin, int volumeMax) {
  volume_.SetOutputVolumeRange(volumeMin, volumeMax);
  return 0;
}

int32_t CAudioRxFilter::SetAudioOutputVolume(int level) {
  return volume_.SetAudioOutputVolume(level);
}

int CAudioRxFilter::OutputLevel() const {
  return volume_.OutputLevel();
}

int32_t CAudioRxFilter::SetPayloadKey(const PayloadKey& key) {
  std::lock_guard lock(namesMutex_);
  payloadKey_ = key;
  payloadKeySet_ = true;
  return 0;
}

int32_t CAudioRxFilter::SetDeviceFillMs(int ms) {
  deviceFillMs_.store(std::max(ms, 1));
  return 0;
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

bool CAudioRxFilter::WaitForConfiguration() {
  LogMessage("CAudioRxFilter::Thread: Entry: AudioSocket: %p, AudioCodec: %d",
             static_cast<void*>(socket_.load()), codecType_.load());
  bool logged = false;
  while (socket_.load() == nullptr || codecType_.load() == -1) {
    if (IsStopRequested()) return false;
    if (!logged) {
      LogMessage("CAudioRxFilter::Thread: Wait: AudioSocket: %p, AudioCodec: %d",
                 static_cast<void*>(socket_.load()), codecType_.load());
      logged = true;
    }
    wakeup_.Wait(kPollTimeoutMs);
    wakeup_.Reset();
  }
  LogMessage("CAudioRxFilter::Thread: AudioSocket: %p, AudioCodec: %d",
             static_cast<void*>(socket_.load()), codecType_.load());
  return !IsStopRequested();
}

void CAudioRxFilter::ApplyRequests() {
  if (renameRing_.exchange(false)) ring_.SetName("Receive ");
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
  if (WaitForConfiguration()) {
    AudioRxWorker worker(*this);
    worker.Run();
  }
  streaming_.store(false);
  ended_.store(true);
}

}  // namespace cp

#include "audio/audio_tx_filter.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "audio/audio_datagram_builder.h"
#include "audio/audio_devices.h"
#include "audio/audio_packet.h"
#include "audio/capture_samples.h"
#include "runtime/text.h"

namespace cp {

namespace {

constexpr int kRingBytes = 65536;
// Silence of the first frame before the codec reports its frame size.
constexpr size_t kSilenceBytes = 3840;
// Captured frames converted per piece; a longer packet is converted in pieces.
constexpr size_t kConversionFrames = 2048;
constexpr uint32_t kSlowEncodeMs = 20;

uint32_t ToUnsigned(int32_t hr) {
  return static_cast<uint32_t>(hr);
}

}  // namespace

namespace {

// At most kInputDeviceNameChars UTF-16 units, never splitting a character.
std::string InputDeviceName(std::string_view name) {
  char16_t units[CAudioTxFilter::kInputDeviceNameChars];
  const size_t count = Utf8ToUtf16(name, units, CAudioTxFilter::kInputDeviceNameChars);
  return Utf16ToUtf8(std::u16string_view(units, count));
}

AudioTxConfig Bounded(AudioTxConfig config) {
  config.inputDeviceName = InputDeviceName(config.inputDeviceName);
  config.inputLevel = std::min<uint16_t>(config.inputLevel, 100);
  return config;
}

}  // namespace

CAudioTxFilter::CAudioTxFilter(ISoundSystem& sound, const IClock& clock, CIpSocket* socket,
                               const AudioTxConfig& config, AudioLevelMeter* meter)
    : CThread("CAudioTxFilter"),
      sound_(sound),
      clock_(clock),
      config_(Bounded(config)),
      socket_(socket),
      meter_(meter),
      codec_(std::make_unique<CAudioCodecHolder>(config.codecType, config.payloadKey)),
      inputLevel_(config_.inputLevel),
      burst_(clock) {
  LogMessage("CAudioTxFilter::SetInputDeviceName: Set Input Device Name: %s",
             config_.inputDeviceName.c_str());
  LogMessage("CAudioTxFilter::SetSocket: %p", static_cast<void*>(socket));
  CAudioCodecHolder& codec = *codec_;
  codec.SetEncodedAudioFormat(1, 2, config_.encodedRate);
  // The device rate is known once the device is open.
  codec.SetNativeAudioFormat(config_.channels, 2, 44100);
  if (config_.agcEnabled != 0) codec.SetAgcLevel(static_cast<int16_t>(config_.agcLevel));
  if (config_.variableBitRate != 0) codec.EnableVariableBitRate();
  if (config_.echoCancellation != 0) {
    codec.SetEchoTail(config_.echoParameter);
    LogMessage("Enabling Tx Echo Cancellation ...!");
  }
  if (config_.voiceActivityDetectionMs != 0 || config_.silenceSuppressionMs != 0) {
    codec.EnableVad();
  }
  codec.SetComplexity(static_cast<int8_t>(config_.encodingComplexity));
  codec.SetQuality(static_cast<int8_t>(config_.encodingQuality));
  codec.SetSilenceSuppressionTime(config_.silenceSuppressionMs);
  codec.SetEncryption(config_.encryption);
  codec.InitializeEncoder();

  ring_.Initialize(kRingBytes, "Transmit ");
  ring_.DisableInput();
  Start();
}

CAudioTxFilter::~CAudioTxFilter() {
  quit_.store(true, std::memory_order_release);
  wakeup_.Signal();
  StopAndWait();
}

bool CAudioTxFilter::Quitting() const {
  return quit_.load(std::memory_order_acquire) || IsStopRequested();
}

// --- run-time operations ---------------------------------------------------

void CAudioTxFilter::EnableTransmit() {
  transmitEnabled_.store(true, std::memory_order_release);
  wakeup_.Signal();
}

void CAudioTxFilter::DisableTransmit() {
  bool expected = true;
  if (transmitEnabled_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) {
    burst_.RequestStopMessage();
    wakeup_.Signal();
  }
}

void CAudioTxFilter::Stop() {
  LogMessage("CAudioTxFilter::Stop() ...");
  burst_.RequestStopMessage();
  ringOutputStopRequested_.store(true, std::memory_order_release);
  wakeup_.Signal();
  LogMessage("CBaseFilter::Stop() returned = 0x%x ", 0u);
}

int32_t CAudioTxFilter::SetAudioInputLevel(uint16_t level) {
  level = std::min<uint16_t>(level, 100);
  inputLevel_.store(level);
  std::string id;
  {
    std::lock_guard lock(deviceMutex_);
    id = openDeviceId_;
  }
  if (id.empty()) return 0;
  // Reading the endpoint volume first proves it can be reached.
  float current = 0.0f;
  int32_t hr = sound_.GetEndpointVolumeScalar(SoundFlow::kCapture, id, &current);
  if (hr < 0) {
    LogMessage(
        "CAudioTxFilter::SetAudioInputLevel: Unable to activate primary endpoint volume on input "
        "device: 0x%08x",
        ToUnsigned(hr));
    return hr;
  }
  hr = sound_.SetEndpointVolumeScalar(SoundFlow::kCapture, id, static_cast<float>(level) / 100.0f);
  if (hr < 0) {
    LogMessage("CAudioTxFilter::SetAudioInputLevel: Unable to set device volume: 0x%08x",
               ToUnsigned(hr));
    return hr;
  }
  return 0;
}

void CAudioTxFilter::GetStatistics(uint32_t* captured, uint32_t* resampled,
                                   uint32_t* encoded) const {
  // Acquire: a frame counted here has had its peak offered to the meter.
  if (captured) *captured = capturedBytes_.load(std::memory_order_acquire);
  if (resampled) *resampled = resampledBytes_.load(std::memory_order_relaxed);
  if (encoded) *encoded = encodedBytes_.load(std::memory_order_relaxed);
}

void CAudioTxFilter::GetVoiceActive(uint8_t* active) const {
  if (active) *active = burst_.VoiceActive() ? 1 : 0;
}

// --- worker ----------------------------------------------------------------

void CAudioTxFilter::Thread() {
  SetPriority(kThreadPriorityTimeCritical);
  if (!WaitForSocket()) {
    ended_.store(true, std::memory_order_release);
    return;
  }
  if (OpenDevice()) RunLoop();
  CloseDevice();
  ended_.store(true, std::memory_order_release);
  // Without a microphone the server still needs the keep-alives to reach
  // this panel through a NAT with its return audio.
  if (!Quitting()) KeepAliveLoop();
}

void CAudioTxFilter::KeepAliveLoop() {
  if (!burstStarted_) {
    burst_.Start(0, 0);
    burstStarted_ = true;
    lastSendMs_ = clock_.NowMs();
  }
  while (!Quitting()) {
    ControlStep();
    const uint32_t sinceSend = clock_.NowMs() - lastSendMs_;
    const uint32_t untilKeepAlive = sinceSend >= TransmitBurstControl::kKeepAliveMs
                                        ? 0
                                        : TransmitBurstControl::kKeepAliveMs - sinceSend;
    wakeup_.Wait(
        static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(untilKeepAlive, 1), kIdleWaitMs)));
    wakeup_.Reset();
  }
}

bool CAudioTxFilter::WaitForSocket() {
  silence_.assign(kSilenceBytes / 2, 0);
  LogMessage("CAudioTxFilter::Thread: m_pAudioSocket: %p, m_pAudioSendCodec: %p",
             static_cast<void*>(socket_), static_cast<void*>(codec_.get()));
  // Without a socket there is nothing to send: wait to be destroyed.
  while (socket_ == nullptr && !Quitting()) {
    wakeup_.Wait(kIdleWaitMs);
    wakeup_.Reset();
  }
  workerSocket_ = socket_;
  workerCodec_ = codec_.get();
  return !Quitting();
}

bool CAudioTxFilter::OpenDevice() {
  int32_t hr = sound_.Connect();
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: CoCreateInstance: hr: 0x%08x", ToUnsigned(hr));
    return false;
  }
  const std::string& wanted = config_.inputDeviceName;
  LogMessage("CAudioTxFilter::Thread: Set Input Device Name: '%s'", wanted.c_str());
  SoundDeviceCollection devices;
  hr = sound_.EnumerateDevices(SoundFlow::kCapture, &devices);
  if (hr < 0) {
    LogMessage(
        "CAudioTxFilter::Thread: EnumAudioEndpoints: Unable to retrieve Capture device "
        "collection: 0x%08x",
        ToUnsigned(hr));
    return false;
  }
  const SoundDevice* match = nullptr;
  for (size_t i = 0; i < devices.size(); ++i) {
    std::optional<std::string> name = GetDeviceName(devices, static_cast<int>(i));
    if (!name) {
      LogMessage("CAudioTxFilter::Thread: GetDeviceName: Name not found");
      return false;
    }
    LogMessage("CAudioTxFilter::Thread: GetDeviceName: Name: '%s'", name->c_str());
    if (*name == wanted) {
      match = &devices[i];
      break;
    }
  }
  if (match == nullptr) {
    LogMessage("CAudioTxFilter::Thread: Device Not Found: Name: '%s'", wanted.c_str());
    return false;
  }

  SoundFormat mix;
  hr = sound_.GetMixFormat(SoundFlow::kCapture, match->id, &mix);
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: GetMixFormat: hr: 0x%08x", ToUnsigned(hr));
    return false;
  }
  hr = sound_.OpenCaptureStream(match->id, &stream_);
  if (hr < 0 || stream_ == nullptr) {
    LogMessage("CAudioTxFilter::Thread: Activate: hr: 0x%08x",
               ToUnsigned(hr < 0 ? hr : kSoundErrorFail));
    return false;
  }
  const SoundFormat format = stream_->Format();
  if (format.channels < 1 || format.sampleRate < 1) {
    LogMessage("CAudioTxFilter::Thread: Initialize: hr: 0x%08x", ToUnsigned(kSoundErrorFail));
    return false;
  }
  deviceChannels_ = format.channels;
  deviceSampleRate_ = format.sampleRate;
  deviceBufferFrames_ = stream_->BufferFrames();
  {
    std::lock_guard lock(deviceMutex_);
    openDeviceId_ = match->id;
  }

  workerCodec_->SetNativeAudioFormat(config_.channels, 2, deviceSampleRate_);
  SetAudioInputLevel(inputLevel_.load());
  hr = stream_->Start();
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: Start: hr: 0x%08x", ToUnsigned(hr));
    return false;
  }

  burst_.Start(config_.silenceSuppressionMs, config_.voiceActivityDetectionMs);
  burstStarted_ = true;
  lastSendMs_ = clock_.NowMs();
  frameBytes_ = std::max(2, workerCodec_->GetFrameBytes());
  // Half a second of the configured rate, as a 16-bit count; at least room
  // for two datagrams' worth, or a device rate far above the configured one
  // with many frames per datagram would never make the ring ready.
  const int threshold =
      static_cast<int>(std::max<uint16_t>(config_.framesPerPacket, 1)) * frameBytes_;
  const int halfSecond = static_cast<uint16_t>((2 * config_.sampleRate) / 2);
  ring_.SetCapacity(std::max(halfSecond, 2 * threshold + 2));
  ring_.SetReadyThreshold(PacketBytes());
  ring_.EnableInput();
  silenceEncoded_ = false;
  encodeTimeSumMs_ = 0;
  encodeCycles_ = 0;
  slowEncodeCycles_ = 0;
  const size_t frameSamples = static_cast<size_t>(frameBytes_) / 2;
  if (silence_.size() < frameSamples) silence_.assign(frameSamples, 0);
  frame_.assign(frameSamples, 0);
  conversion_.assign(kConversionFrames, 0);
  payload_.assign(kMaxAudioPayload, 0);
  datagram_.assign(kAudioDatagramMaxBytes, 0);
  return true;
}

void CAudioTxFilter::RunLoop() {
  while (!Quitting()) {
    if (ringOutputStopRequested_.exchange(false, std::memory_order_acq_rel)) {
      ring_.DisableOutput();
    }
    if (!UpdateCapturePause()) return;
    bool tookPacket = false;
    if (!CaptureStep(&tookPacket)) return;  // no shutdown messages
    FramingStep();
    ControlStep();
    PublishVoiceActivity();
    // Go round at once while captured data or buffered frames wait.
    const bool moreWork = tookPacket || PacketReady();
    if (!moreWork) WaitForWork();
  }
  Shutdown();
}

void CAudioTxFilter::PublishVoiceActivity() {
  const bool active = burst_.VoiceActive();
  if (active == publishedVoiceActive_) return;
  publishedVoiceActive_ = active;
  if (const WakeEvent* wake = voiceActivityWake_.load(std::memory_order_acquire)) wake->Signal();
}

bool CAudioTxFilter::UpdateCapturePause() {
  const bool talking = transmitEnabled_.load(std::memory_order_acquire);
  if (talking && !workerTalking_) {
    // A new talk: whatever is left of the audio captured before it (less
    // than a packet, kept while talk was off) is not sent.
    ring_.DisableInput();
    ring_.EnableInput();
  }
  workerTalking_ = talking;
  if (talking != capturePaused_) return true;
  if (!talking) {
    // Between talks the microphone is paused, so an idle panel moves no
    // audio at all; what was captured before is framed first.
    if (burst_.StopMessagePending() || PacketReady()) return true;
    if (stream_->Stop() >= 0) capturePaused_ = true;
    return true;
  }
  // Talk is on again: the microphone resumes at once, without what it may
  // still hold from before the pause.
  uint32_t stale = 0;
  while (stream_->GetNextPacketSize(&stale) >= 0 && stale > 0) {
    const float* data = nullptr;
    uint32_t flags = 0;
    if (stream_->GetBuffer(&data, &stale, &flags) != kSoundOk || stale == 0) break;
    if (stream_->ReleaseBuffer(stale) < 0) break;
  }
  const int32_t hr = stream_->Start();
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: Start: hr: 0x%08x", ToUnsigned(hr));
    return false;
  }
  capturePaused_ = false;
  return true;
}

void CAudioTxFilter::WaitForWork() {
  const uint32_t sinceSend = clock_.NowMs() - lastSendMs_;
  const uint32_t untilKeepAlive = sinceSend >= TransmitBurstControl::kKeepAliveMs
                                      ? 0
                                      : TransmitBurstControl::kKeepAliveMs - sinceSend;
  // With talk off the microphone is only drained, a batch at a time: the
  // capture stream does not wake the worker for every fragment it receives.
  // Talk on wakes it at once (the engine's own descriptor), as does every
  // other request; once the microphone is paused only the keep-alive is due
  // by time, so the idle worker sleeps longer.
  const bool talking = transmitEnabled_.load(std::memory_order_acquire);
  const uint32_t limit = !talking && capturePaused_ ? kIdleWaitMs : kMaxWaitMs;
  if (talking) {
    // The microphone wakes this worker once the next packet can be completed,
    // not for every fragment before that.
    // (The ring holds one 16-bit sample per device frame.)
    const int missing = std::max(PacketBytes() - ring_.GetUsed(), 2);
    stream_->SetWakeFrames(static_cast<uint32_t>((missing + 1) / 2));
  }
  const int timeout = static_cast<int>(std::min<uint32_t>(untilKeepAlive, limit));
  pollfd fds[2] = {{wakeup_.Fd(), POLLIN, 0}, {stream_->WaitHandle(), POLLIN, 0}};
  if (poll(fds, talking ? 2 : 1, timeout) < 0 && errno != EINTR) SleepMs(1);  // never spin
  wakeup_.Reset();
}

bool CAudioTxFilter::CaptureStep(bool* tookPacket) {
  *tookPacket = false;
  uint32_t frames = 0;
  int32_t hr = stream_->GetNextPacketSize(&frames);
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: GetNextPacketSize: hr: 0x%08x", ToUnsigned(hr));
    return false;
  }
  if (frames == 0) return true;
  const float* data = nullptr;
  uint32_t flags = 0;
  hr = stream_->GetBuffer(&data, &frames, &flags);
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: GetBuffer: hr: 0x%08x", ToUnsigned(hr));
    return false;
  }
  if (hr == kSoundFalse) return true;  // nothing after all
  *tookPacket = true;
  if ((flags & kSoundBufferSilent) != 0) data = nullptr;
  // Once the ring's output has closed for good, nothing more is framed: the
  // packet is only released.
  if (!ring_.IsOutputDisabled()) {
    const int channelFormat = config_.channelFormat;
    const size_t stride = static_cast<size_t>(deviceChannels_);
    for (size_t done = 0; done < frames;) {
      const size_t piece = std::min<size_t>(frames - done, kConversionFrames);
      ConvertCaptureFrames(data ? data + done * stride : nullptr, piece, deviceChannels_,
                           channelFormat, conversion_.data());
      ring_.Put(conversion_.data(), piece * 2);
      done += piece;
    }
  }
  hr = stream_->ReleaseBuffer(frames);
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: ReleaseBuffer: hr: 0x%08x", ToUnsigned(hr));
    return false;
  }
  return true;
}

int CAudioTxFilter::EncodeFrame(const int16_t* samples, int count, uint8_t* payload, int* length) {
  return workerCodec_->Encode(samples, count, payload, *length);
}

void CAudioTxFilter::FramingStep() {
  if (!PacketReady()) return;
  const size_t framesPerPacket = std::max<uint16_t>(config_.framesPerPacket, 1);
  AudioDatagramBuilder builder(datagram_);
  builder.Begin(config_.clientId);
  size_t added = 0;
  // A frame may take one sample more or less than the last (a fractional
  // number of device samples per frame): the codec says how many.
  int nextBytes = 0;
  while (added < framesPerPacket &&
         ring_.GetUsed() >=
             (nextBytes = std::clamp(workerCodec_->NextFrameBytes(), 2, frameBytes_))) {
    const uint64_t startUs = MonotonicMicros();
    size_t bytes = static_cast<size_t>(nextBytes);
    ring_.Get(frame_.data(), bytes);
    if (bytes == 0) {
      LogMessage(
          "ERROR: Attempt to copy data from ring buffer whose output is disabled ... this should "
          "never have happened!!!");
      break;
    }
    const int samples = static_cast<int>(bytes / 2);
    if (meter_ != nullptr) {
      meter_->Offer(PeakOf(std::span<const int16_t>(frame_.data(), static_cast<size_t>(samples))));
    }
    capturedBytes_.fetch_add(static_cast<uint32_t>(bytes), std::memory_order_release);
    if (transmitEnabled_.load(std::memory_order_acquire)) {
      int outLength = static_cast<int>(payload_.size());
      const int voice = EncodeFrame(frame_.data(), samples, payload_.data(), &outLength);
      outLength = std::clamp(outLength, 0, static_cast<int>(payload_.size()));
      burst_.OnEncoded(voice != 0, static_cast<size_t>(outLength));
      resampledBytes_.store(workerCodec_->GetEncoderStatistic(), std::memory_order_relaxed);
      if (!burst_.Suppressed()) {
        const std::span<const uint8_t> payload(payload_.data(), static_cast<size_t>(outLength));
        if (builder.PayloadRoom() < payload.size() && builder.PacketCount() > 0) {
          // The datagram is full: send it and go on in the next one.
          SendDatagram(builder);
          builder.Begin(config_.clientId);
        }
        if (builder.PayloadRoom() >= payload.size()) {
          builder.AppendPacket(burst_.TakePacketId(), payload);
          encodedBytes_.fetch_add(static_cast<uint32_t>(outLength), std::memory_order_relaxed);
          ++added;
        } else {
          LogMessage("ERROR: CAudioTxFilter::Thread: encoded frame of %d bytes exceeds a datagram",
                     outLength);
        }
        silenceEncoded_ = false;
      }
    } else if (!silenceEncoded_) {
      // Settle the codec's state on silence once.
      int outLength = static_cast<int>(payload_.size());
      EncodeFrame(silence_.data(), samples, payload_.data(), &outLength);
      silenceEncoded_ = true;
    }
    const uint32_t elapsedMs = static_cast<uint32_t>((MonotonicMicros() - startUs) / 1000);
    encodeTimeSumMs_ += elapsedMs;
    ++encodeCycles_;
    if (elapsedMs >= kSlowEncodeMs) {
      ++slowEncodeCycles_;
      LogMessage("WARNING: Encode time: %d ms, Average encode time: %d ms!",
                 static_cast<int>(elapsedMs), static_cast<int>(encodeTimeSumMs_ / encodeCycles_));
    }
  }
  if (builder.PacketCount() > 0) SendDatagram(builder);
}

int CAudioTxFilter::PacketBytes() const {
  const int frames = std::max<int>(config_.framesPerPacket, 1);
  return std::clamp(workerCodec_->NextFramesBytes(frames), 2, frames * frameBytes_);
}

bool CAudioTxFilter::PacketReady() {
  if (ring_.IsOutputDisabled()) return false;
  // The next packet's frames may be a sample shorter than the largest.
  ring_.SetReadyThreshold(PacketBytes());
  return ring_.IsReady();
}

void CAudioTxFilter::SendDatagram(AudioDatagramBuilder& builder) {
  const std::span<const uint8_t> datagram = builder.Finish();
  if (datagram.empty()) return;
  // A failed send is logged by the socket layer.
  (void)workerSocket_->Send(datagram.data(), static_cast<int>(datagram.size()));
  burst_.OnDatagramSent();
  lastSendMs_ = clock_.NowMs();
}

int CAudioTxFilter::SendStopMessage() {
  uint8_t message[kAudioStopMessageBytes];
  WriteLe16(message, config_.clientId);
  lastSendMs_ = clock_.NowMs();
  return workerSocket_->Send(message, static_cast<int>(sizeof message));
}

void CAudioTxFilter::ControlStep() {
  switch (burst_.ControlStep()) {
    case TransmitBurstControl::Action::kSendStopMessage: {
      const int sent = SendStopMessage();
      if (sent < static_cast<int>(kAudioStopMessageBytes)) {
        LogMessage("****ERROR*** Failed to send audio stop message!!! ... Bytes Sent: %d ", sent);
      }
      break;
    }
    case TransmitBurstControl::Action::kSendKeepAlive: {
      const uint8_t keepAlive = 0;
      lastSendMs_ = clock_.NowMs();
      const int sent = workerSocket_->Send(&keepAlive, 1);
      if (sent < 1) {
        LogMessage("****ERROR*** Failed to keep alive message!!! ... Bytes Sent: %d ", sent);
      }
      break;
    }
    case TransmitBurstControl::Action::kNone:
      break;
  }
}

void CAudioTxFilter::Shutdown() {
  const int sent = SendStopMessage();
  if (sent < static_cast<int>(kAudioStopMessageBytes)) {
    LogMessage("****ERROR*** Failed to send final audio stop message!!! ... Bytes Sent: %d ", sent);
  }
  if (encodeCycles_ > 0) {
    LogMessage(
        "Average encode time: %d ms, Cumulative Encode cycles: %d, Cumulative Encode cycle "
        "times > 20ms: %d.",
        static_cast<int>(encodeTimeSumMs_ / encodeCycles_), static_cast<int>(encodeCycles_),
        static_cast<int>(slowEncodeCycles_));
  }
  const int32_t hr = stream_->Stop();
  if (hr < 0) {
    LogMessage("CAudioTxFilter::Thread: m_pAudioClient->Stop: hr: 0x%08x", ToUnsigned(hr));
  }
}

void CAudioTxFilter::CloseDevice() {
  {
    std::lock_guard lock(deviceMutex_);
    openDeviceId_.clear();
  }
  stream_.reset();
}

}  // namespace cp

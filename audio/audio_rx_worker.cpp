#include "audio/audio_rx_worker.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "audio/audio_devices.h"
#include "audio/audio_packet.h"
#include "audio/audio_rx_filter.h"
#include "audio/channel_map.h"
#include "audio/playout_rules.h"
#include "codecs/audio_codec_holder.h"
#include "codecs/audio_conversion.h"
#include "runtime/errors.h"
#include "runtime/ip_socket.h"
#include "runtime/log.h"

namespace cp {
namespace {

constexpr size_t kMaxPlayFrames = CAudioRxFilter::kMaxPlayBytes / sizeof(int16_t);

unsigned Hex(int32_t code) {
  return static_cast<unsigned>(code);
}

// The mix format as a log line: the streams are 32-bit float (format tag 3).
void LogMixFormat(const char* which, const SoundFormat& f) {
  const int align = f.channels * 4;
  LogMessage(
      "CAudioRxFilter::Thread: %s GetMixFormat: Format: %d, channels: %d, samples/sec: %d, align: "
      "%d, avg: %d, bits/sample: %d, size: %d",
      which, 3, f.channels, f.sampleRate, align, f.sampleRate * align, 32, 0);
}

// Frames of `ms` milliseconds at `rate`, at least one.
uint32_t FramesFor(int ms, int rate) {
  const int64_t frames = static_cast<int64_t>(rate) * ms / 1000;
  return static_cast<uint32_t>(std::clamp<int64_t>(frames, 1, UINT32_MAX));
}

}  // namespace

AudioRxWorker::AudioRxWorker(CAudioRxFilter& engine)
    : engine_(engine), receiveBuffer_(kAudioDatagramMaxBytes), playBuffer_(kMaxPlayFrames) {}

AudioRxWorker::~AudioRxWorker() {
  Shutdown();
}

void AudioRxWorker::Run() {
  const AudioRxConfig& config = engine_.config_;
  engine_.codec_ = std::make_unique<CAudioCodecHolder>(config.codecType, config.payloadKey);
  engine_.ApplyRequests();
  if (!OpenDevices()) return;
  SetUpCodec();
  StartSequencer();
  engine_.streaming_.store(true);
  while (!engine_.IsStopRequested()) {
    if (!Pass()) break;
  }
}

bool AudioRxWorker::OpenDevices() {
  ISoundSystem& sound = engine_.sound_;
  if (const int32_t r = sound.Connect(); r < 0) {
    LogMessage("CAudioRxFilter::Thread: CoCreateInstance: hr: 0x%08x", Hex(r));
    return false;
  }
  const std::string& primaryName = engine_.config_.headsetOutputName;
  const std::string& speakerName = engine_.config_.speakerOutputName;
  LogMessage("CAudioRxFilter::Thread: Set Ouptut Device Name: %s", primaryName.c_str());
  SoundDeviceCollection devices;
  if (const int32_t r = sound.EnumerateDevices(SoundFlow::kRender, &devices); r < 0) {
    LogMessage(
        "CAudioRxFilter::Thread: EnumAudioEndpoints: Unable to retrieve device collection: hr: "
        "0x%08x",
        Hex(r));
    return false;
  }
  int primaryIndex = -1;
  int secondaryIndex = -1;
  const bool found = SelectDevice(devices, primaryName, &primaryIndex);
  const bool speakerFound = SelectDevice(devices, speakerName, &secondaryIndex);
  LogMessage(
      "CAudioRxFilter::Thread: Primary: %s, bFound: %d, index: %d, Speaker: %s, bSFound: %d, "
      "index: %d",
      primaryName.c_str(), found ? 1 : 0, primaryIndex, speakerName.c_str(), speakerFound ? 1 : 0,
      secondaryIndex);

  if (found) {
    const std::string& id = devices[static_cast<size_t>(primaryIndex)].id;
    engine_.volume_.AttachDevice(OutputVolumeControl::kPrimary, id);
    if (!OpenOutput(id, "Primary", primary_)) return false;
    hasPrimary_ = true;
    primarySampleRate_ = primary_.format.sampleRate;
  }
  if (speakerFound) {
    const std::string& id = devices[static_cast<size_t>(secondaryIndex)].id;
    engine_.volume_.AttachDevice(OutputVolumeControl::kSecondary, id);
    if (hasPrimary_) {
      SoundFormat closest;
      const int32_t r = sound.IsFormatSupported(SoundFlow::kRender, id, primary_.format, &closest);
      if (r == kSoundOk) {
        LogMessage("CAudioRxFilter::Thread: IsFormatSupported OK");
      } else if (r == kSoundFalse) {
        LogMessage("CAudioRxFilter::Thread: IsFormatSupported closest");
      } else {
        LogMessage("CAudioRxFilter::Thread: IsFormatSupported failed: %x", Hex(r));
      }
    }
    if (!OpenOutput(id, "Secondary", secondary_)) return false;
    hasSecondary_ = true;
    // Without a primary, decoding targets the secondary's rate.
    if (!hasPrimary_) primarySampleRate_ = secondary_.format.sampleRate;
    SetUpSecondaryConverter();
  }
  // Without any device the ring still fills and drains at the configured rate.
  if (!hasPrimary_ && !hasSecondary_) primarySampleRate_ = engine_.config_.sampleRate;
  return true;
}

bool AudioRxWorker::OpenOutput(const std::string& id, const char* which, Output& out) {
  ISoundSystem& sound = engine_.sound_;
  SoundFormat mix;
  if (const int32_t r = sound.GetMixFormat(SoundFlow::kRender, id, &mix); r < 0) {
    LogMessage("CAudioRxFilter::Thread: %s GetMixFormat: hr: 0x%08x", which, Hex(r));
    return false;
  }
  LogMixFormat(which, mix);
  if (const int32_t r = sound.OpenRenderStream(id, &out.stream); r < 0 || !out.stream) {
    LogMessage("CAudioRxFilter::Thread: %s Initialize: hr: 0x%08x", which,
               Hex(r < 0 ? r : kSoundErrorFail));
    return false;
  }
  out.id = id;
  out.format = out.stream->Format();
  out.bufferFrames = out.stream->BufferFrames();
  if (out.format.channels < 1 || out.format.sampleRate < 1 || out.bufferFrames == 0) {
    LogMessage("CAudioRxFilter::Thread: %s GetBufferSize: hr: 0x%08x", which,
               Hex(kSoundErrorInvalidArg));
    return false;
  }
  out.fill.Reset(out.bufferFrames, FramesFor(engine_.config_.deviceFillMs, out.format.sampleRate));
  return true;
}

void AudioRxWorker::SetUpSecondaryConverter() {
  if (!hasPrimary_) return;
  const int second = secondary_.format.sampleRate;
  const int first = primary_.format.sampleRate;
  const double ratio = static_cast<double>(second) / first;
  // Whatever the format query answered, a different rate needs converting.
  if (ratio == 1.0) return;
  converter_ = std::make_unique<CAudioConversion>(CAudioConversion::kMode16To16, ratio,
                                                  static_cast<int>(kMaxPlayFrames));
  LogMessage(
      "CAudioRxFilter::Thread: CAudioConversion: 2nd rate: %d, 1st rate: %d, ratio: %f, "
      "converter: %p",
      second, first, ratio, static_cast<void*>(converter_.get()));
  convertBuffer_.assign(static_cast<size_t>(std::ceil(kMaxPlayFrames * ratio)) + 64, 0);
}

void AudioRxWorker::SetUpCodec() {
  CAudioCodecHolder& codec = *engine_.codec_;
  const AudioRxConfig& config = engine_.config_;
  const int channels = 1;
  const int bytesPerSample = 2;
  codec.SetEncodedAudioFormat(1, 2, config.encodedRate);
  codec.SetNativeAudioFormat(channels, bytesPerSample, primarySampleRate_);
  LogMessage(
      "CAudioRxFilter::Thread: call AudioReceiveCodec.SetNativeAudioFormat: channels: %d, "
      "bytes/samples: %d, rate: %d, device rate: %d",
      channels, bytesPerSample, config.sampleRate, primarySampleRate_);
  codec.InitializeDecoder();
  if (config.echoCancellation != 0) {
    codec.SetEchoTail(0);
    codec.SetEchoReference(engine_.echoReference_);
    LogMessage("Enabling Rx Echo Cancellation ...!");
  }
  codec.SetEncryption(config.encryption);
  // Room for one decoded frame, and never less than one play block.
  engine_.decodeBufferBytes_ =
      std::max<int>(static_cast<int>(CAudioRxFilter::kMaxPlayBytes), codec.GetFrameSamples() * 2);
  engine_.decodeBuffer_ =
      std::make_unique<int16_t[]>(static_cast<size_t>(engine_.decodeBufferBytes_) / 2);
}

void AudioRxWorker::StartSequencer() {
  ReceiveSequencerConfig config;
  config.frameMs = engine_.codec_->GetFrameDuration();
  config.framesPerPacket = engine_.config_.framesPerPacket;
  config.resequencerDepth = engine_.config_.resequencerDepth;
  config.adaptiveJitterBuffer = engine_.config_.adaptiveJitterBuffer;
  config.configuredJitterBufferMs = engine_.config_.jitterBufferMs;
  // The ring holds 16-bit samples at the device rate: its milliseconds are
  // counted at that rate.
  int perMs = primarySampleRate_ * 2 / 1000;
  if (perMs < 1) {
    LogMessage(
        "ERROR: CAudioRxFilter::Thread: sample rate %d Hz is too low to time the jitter buffer; "
        "the configured rate %d Hz is used",
        primarySampleRate_, engine_.config_.sampleRate);
    perMs = BytesPerMs(engine_.config_.sampleRate, 2);
  }
  config.bytesPerMs = perMs;
  engine_.sequencer_.Start(config);
}

bool AudioRxWorker::Pass() {
  engine_.passes_.fetch_add(1);
  CIpSocket* socket = engine_.socket_;
  pollfd fds[4];
  nfds_t count = 0;
  const int socketFd = socket != nullptr ? socket->Handle() : -1;
  fds[count++] = {socketFd, POLLIN, 0};
  fds[count++] = {engine_.wakeup_.Fd(), POLLIN, 0};
  // Between talk bursts nothing is written, so a started stream that keeps
  // asking for audio must not wake the worker; a lost device is still
  // noticed by the padding query of every idle pass.
  const bool playing = !engine_.ring_.IsOutputDisabled();
  const nfds_t primarySlot = count;
  fds[count++] = {hasPrimary_ && playing ? primary_.stream->WaitHandle() : -1, POLLIN, 0};
  const nfds_t secondarySlot = count;
  fds[count++] = {hasSecondary_ && playing ? secondary_.stream->WaitHandle() : -1, POLLIN, 0};
  // Between bursts nothing plays and nothing is due by time: a datagram or a
  // request wakes the worker; the longer wait only paces the device check.
  const int ready = ::poll(
      fds, count, playing ? CAudioRxFilter::kPollTimeoutMs : CAudioRxFilter::kIdlePollTimeoutMs);
  if (!playing && ready == 0) {
    if (hasPrimary_ && !CheckOutput(primary_, "Primary")) return false;
    if (hasSecondary_ && !CheckOutput(secondary_, "Secondary")) return false;
  }
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) engine_.wakeup_.Reset();
  engine_.ApplyRequests();
  if (engine_.IsStopRequested()) return true;

  if (ready > 0 && (fds[primarySlot].revents & POLLIN) != 0 && !CheckOutput(primary_, "Primary"))
    return false;
  if (ready > 0 && (fds[secondarySlot].revents & POLLIN) != 0 &&
      !CheckOutput(secondary_, "Secondary"))
    return false;
  // Before the next datagram lands in the ring: was it empty when the device
  // ran out?
  NoticeDryPlayback();
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR)) != 0 && socket != nullptr) {
    if (!ReceiveOne()) return false;
  }
  return PlayStep();
}

bool AudioRxWorker::ReceiveOne() {
  CIpSocket* socket = engine_.socket_;
  const int n = socket->Receive(receiveBuffer_.data(), static_cast<int>(receiveBuffer_.size()));
  if (n > 0) {
    engine_.sequencer_.OnDatagram(
        std::span<const uint8_t>(receiveBuffer_.data(), static_cast<size_t>(n)));
    return true;
  }
  if (n == 0 || n == -kWsaWouldBlock) return true;
  LogMessage("Audio receive socket recv error: %d", -n);
  // A datagram too long for the buffer, or the peer's port briefly closed
  // (reported on the next receive), does not end reception.
  return n == -kWsaMsgSize || n == -kWsaConnReset || n == -kWsaConnRefused;
}

AudioRxWorker::Output* AudioRxWorker::PacingOutput() {
  if (hasPrimary_) return &primary_;
  if (hasSecondary_ && engine_.speakerConnected_.load()) return &secondary_;
  return nullptr;
}

void AudioRxWorker::NoticeDryPlayback() {
  const Output* pacer = PacingOutput();
  if (pacer == nullptr) return;
  const uint32_t underflows = pacer->stream->UnderflowCount();
  if (underflows == seenUnderflows_) return;
  // Between bursts the device runs dry as it should; that is absorbed here
  // as well, and the sequencer ignores it while the ring primes.
  seenUnderflows_ = underflows;
  engine_.sequencer_.OnPlaybackRanDry();
}

bool AudioRxWorker::CheckOutput(Output& out, const char* which) {
  uint32_t padding = 0;
  const int32_t r = out.stream->GetCurrentPadding(&padding);
  if (r < 0) {
    LogMessage("CAudioRxFilter::Thread: %s GetCurrentPadding: hr: 0x%08x", which, Hex(r));
    return false;
  }
  return true;
}

bool AudioRxWorker::RoomFrames(size_t* frames) {
  *frames = kMaxPlayFrames;
  Output* pacer = PacingOutput();
  if (pacer == nullptr) return true;  // no device plays: the ring drains
  const char* which = pacer == &primary_ ? "Primary" : "Secondary";
  uint32_t padding = 0;
  const int32_t r = pacer->stream->GetCurrentPadding(&padding);
  if (r < 0) {
    LogMessage("CAudioRxFilter::Thread: %s GetCurrentPadding: hr: 0x%08x", which, Hex(r));
    return false;
  }
  size_t room = pacer->fill.Room(padding, pacer->started);
  if (pacer == &secondary_ && converter_) {
    room = static_cast<size_t>(static_cast<double>(room) / converter_->ratio());
  }
  *frames = std::min(*frames, room);
  return true;
}

bool AudioRxWorker::PlayStep() {
  CRingBuffer& ring = engine_.ring_;
  if (hasPrimary_) engine_.underruns_.store(primary_.stream->UnderflowCount());
  if (primarySampleRate_ > 0) {
    const auto used = static_cast<uint64_t>(std::max(ring.GetUsed(), 0));
    engine_.bufferedMs_.store(static_cast<uint32_t>(used / sizeof(int16_t) * 1000 /
                                                    static_cast<uint64_t>(primarySampleRate_)));
  }
  if (!ring.IsOutputDisabled()) {
    size_t frames = 0;
    if (!RoomFrames(&frames)) return false;
    // Only what the devices can take leaves the ring; the rest waits there.
    size_t bytes = frames * sizeof(int16_t);
    if (bytes > 0) ring.Get(playBuffer_.data(), bytes);
    const auto got = static_cast<uint32_t>(bytes / sizeof(int16_t));
    if (got > 0) {
      if (engine_.meter_ != nullptr) {
        engine_.meter_->Offer(PeakOf(std::span<const int16_t>(playBuffer_.data(), got)));
      }
      if (hasPrimary_ && !WritePrimary(playBuffer_.data(), got)) return false;
      if (hasSecondary_ && engine_.speakerConnected_.load() &&
          !WriteSecondary(playBuffer_.data(), got))
        return false;
    }
    if (!StartStreams()) return false;
  }
  if (hasPrimary_ && primary_.started)
    ApplyStreamVolume(*primary_.stream, engine_.volume_.Scalar(OutputVolumeControl::kPrimary),
                      "primary");
  if (hasSecondary_ && secondary_.started)
    ApplyStreamVolume(*secondary_.stream, engine_.volume_.Scalar(OutputVolumeControl::kSecondary),
                      "secondary");
  return true;
}

bool AudioRxWorker::WritePrimary(const int16_t* samples, uint32_t frames) {
  ISoundRenderStream& stream = *primary_.stream;
  float* data = nullptr;
  int32_t r = stream.GetBuffer(frames, &data);
  if (r != kSoundOk || data == nullptr) {
    LogMessage(
        "CAudioRxFilter::Thread: Primary GetBuffer: client: %p, bytes: %d, frames: %d, hr: "
        "0x%08x",
        static_cast<void*>(&stream), static_cast<int>(frames * sizeof(int16_t)),
        static_cast<int>(frames), Hex(r));
    if (r < 0 || data == nullptr) {
      LogMessage("CAudioRxFilter::Thread: Primary GetBuffer: hr: 0x%08x", Hex(r));
      return false;
    }
  }
  WriteMonoToFloatFrames(samples, frames, engine_.channelFormat_.load(), primary_.format.channels,
                         data);
  r = stream.ReleaseBuffer(frames, 0);
  if (r < 0) {
    LogMessage("CAudioRxFilter::Thread: Primary: ReleaseBuffer: hr: 0x%08x", Hex(r));
    return false;
  }
  uint64_t micros = 0;
  if (primary_.started && stream.GetLatencyMicros(&micros) == kSoundOk)
    engine_.primaryLatencyUs_.store(static_cast<uint32_t>(std::min<uint64_t>(micros, UINT32_MAX)));
  return true;
}

bool AudioRxWorker::WriteSecondary(const int16_t* samples, uint32_t frames) {
  if (converter_) {
    int outLength = static_cast<int>(convertBuffer_.size() * sizeof(int16_t));
    converter_->Convert(samples, static_cast<int>(frames), convertBuffer_.data(), outLength);
    samples = convertBuffer_.data();
    frames = static_cast<uint32_t>(std::max(outLength, 0) / 2);
    if (frames == 0) return true;
  }
  ISoundRenderStream& stream = *secondary_.stream;
  // The speaker's clock is not the headset's: what it cannot take is dropped
  // rather than ending playback.
  uint32_t padding = 0;
  int32_t r = stream.GetCurrentPadding(&padding);
  if (r < 0) {
    LogMessage("CAudioRxFilter::Thread: Secondary GetCurrentPadding: hr: 0x%08x", Hex(r));
    return false;
  }
  const uint32_t room = secondary_.bufferFrames - std::min(padding, secondary_.bufferFrames);
  if (frames > room) {
    if (secondaryDrops_++ % 100 == 0) {
      LogMessage(
          "CAudioRxFilter::Thread: Insufficent secondary buffer size available: total: %d. full: "
          "%d, needed: %d",
          static_cast<int>(secondary_.bufferFrames), static_cast<int>(padding),
          static_cast<int>(frames));
    }
    frames = room;
    if (frames == 0) return true;
  }
  float* data = nullptr;
  r = stream.GetBuffer(frames, &data);
  if (r != kSoundOk || data == nullptr) {
    LogMessage(
        "CAudioRxFilter::Thread: Secondary GetBuffer: client: %p, bytes: %d, frames: %d, hr: "
        "0x%08x",
        static_cast<void*>(&stream), static_cast<int>(frames * sizeof(int16_t)),
        static_cast<int>(frames), Hex(r));
    if (r < 0 || data == nullptr) {
      LogMessage("CAudioRxFilter::Thread: Secondary GetBuffer: hr: 0x%08x", Hex(r));
      return false;
    }
  }
  WriteMonoToFloatFrames(samples, frames, engine_.channelFormat_.load(), secondary_.format.channels,
                         data);
  r = stream.ReleaseBuffer(frames, 0);
  if (r < 0) {
    LogMessage("CAudioRxFilter::Thread: Secondary: ReleaseBuffer: hr: 0x%08x", Hex(r));
    return false;
  }
  return true;
}

bool AudioRxWorker::StartStreams() {
  if (hasPrimary_ && !primary_.started) {
    const int32_t r = primary_.stream->Start();
    LogMessage("CAudioGraph::Thread: call m_pPrimaryAudioClient->Start");
    if (r < 0) {
      LogMessage("CAudioRxFilter::Thread: Primary Start: hr: 0x%08x", Hex(r));
      return false;
    }
    primary_.started = true;
  }
  if (hasSecondary_ && !secondary_.started && engine_.speakerConnected_.load()) {
    const int32_t r = secondary_.stream->Start();
    LogMessage("CAudioGraph::Thread: call m_pSecondaryAudioClient->Start");
    if (r < 0) {
      LogMessage("CAudioRxFilter::Thread: Secondary Start: hr: 0x%08x", Hex(r));
      return false;
    }
    secondary_.started = true;
  }
  return true;
}

void AudioRxWorker::Shutdown() {
  engine_.streaming_.store(false);
  for (Output* out : {&primary_, &secondary_}) {
    if (out->stream && out->started) out->stream->Stop();
    out->stream.reset();
    out->started = false;
  }
  hasPrimary_ = hasSecondary_ = false;
  converter_.reset();
  engine_.volume_.AttachDevice(OutputVolumeControl::kPrimary, {});
  engine_.volume_.AttachDevice(OutputVolumeControl::kSecondary, {});
  engine_.codec_.reset();
}

}  // namespace cp

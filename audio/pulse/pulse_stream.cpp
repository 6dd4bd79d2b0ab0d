#include "audio/pulse/pulse_stream.h"

#include <poll.h>

#include <algorithm>

#include "runtime/log.h"

namespace cp::pulse {
namespace {

constexpr pa_stream_flags_t kStreamFlags =
    static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                   PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
// Playback keeps its timing fresh for the padding (the client library asks
// now and then while the stream runs; its timer runs on the owner's calls).
// Capture does not: its latency is only reported, and the answers would wake
// its reader without audio.
constexpr pa_stream_flags_t kRenderFlags =
    static_cast<pa_stream_flags_t>(kStreamFlags | PA_STREAM_AUTO_TIMING_UPDATE);

// Bytes of `ms` milliseconds of the stream, at least one frame.
uint32_t BytesFor(int ms, const pa_sample_spec& sampleFormat, size_t frameBytes) {
  uint64_t frames =
      static_cast<uint64_t>(sampleFormat.rate) * static_cast<uint64_t>(std::max(ms, 0)) / 1000;
  frames = std::max<uint64_t>(frames, 1);
  return static_cast<uint32_t>(std::min<uint64_t>(frames * frameBytes, 64u * 1024 * 1024));
}

struct VolumeQuery : Completion {
  pa_cvolume volume{};
  bool found = false;
};

void OnVolumeInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* q = static_cast<VolumeQuery*>(userdata);
  if (eol < 0) {
    q->ok = false;
    q->error = pa_context_errno(context);
  } else if (info != nullptr) {
    q->volume = info->volume;
    q->found = true;
  }
}

}  // namespace

PulseStreamBase::PulseStreamBase(std::shared_ptr<Core> core, bool capture)
    : core_(std::move(core)), capture_(capture) {
  loop_.Watch(deathSignal_.Fd());
}

PulseStreamBase::~PulseStreamBase() {
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // The loop goes last (a member), after everything that used it.
}

void PulseStreamBase::MarkDead() {
  if (!dead_.exchange(true)) deathSignal_.Signal();
}

void PulseStreamBase::OnContextState(pa_context* context, void* userdata) {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
    static_cast<PulseStreamBase*>(userdata)->MarkDead();
}

void PulseStreamBase::OnState(pa_stream* stream, void* userdata) {
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
    static_cast<PulseStreamBase*>(userdata)->MarkDead();
}

void PulseStreamBase::OnUnderflow(pa_stream* stream, void* userdata) {
  static_cast<PulseStreamBase*>(userdata)->underflows_.fetch_add(1, std::memory_order_relaxed);
  // The client library stops its playback clock until the server reports
  // again: ask now, or the padding would look full until the next periodic
  // report and the device would go on starving.
  if (pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr))
    pa_operation_unref(op);
}

int32_t PulseStreamBase::Open(const EndpointSpec& endpoint) {
  if (core_->OnLoopThread()) return kSoundErrorFail;
  if (!loop_.Ok()) return kSoundErrorFail;
  pa_sample_spec sampleFormat = endpoint.sampleSpec;
  sampleFormat.format = PA_SAMPLE_FLOAT32NE;
  if (!pa_sample_spec_valid(&sampleFormat)) return kSoundErrorInvalidArg;
  format_ = SoundFormat{sampleFormat.channels, static_cast<int>(sampleFormat.rate)};
  frameBytes_ = pa_frame_size(&sampleFormat);
  const auto& o = core_->options;
  {
    // Until the sound system is connected every call fails alike.
    MainloopLock lock(core_->loop);
    if (!core_->ContextReadyLocked()) return kSoundErrorServiceNotRunning;
  }
  const Deadline deadline = DeadlineAfter(o.operationTimeoutMs);
  context_ = pa_context_new(loop_.Api(), o.applicationName.c_str());
  if (context_ == nullptr) return kSoundErrorFail;
  pa_context_set_state_callback(context_, OnContextState, this);
  const char* server = o.server.empty() ? nullptr : o.server.c_str();
  if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return FromPulseError(pa_context_errno(context_));
  const bool connected = loop_.RunUntil(
      [&] { return pa_context_get_state(context_) == PA_CONTEXT_READY || dead_.load(); }, deadline);
  if (!connected) return kSoundErrorTimeout;
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return kSoundErrorServiceNotRunning;

  const pa_channel_map* map = pa_channel_map_compatible(&endpoint.channelMap, &sampleFormat)
                                  ? &endpoint.channelMap
                                  : nullptr;
  stream_ = pa_stream_new(context_, capture_ ? "Capture" : "Playback", &sampleFormat, map);
  if (stream_ == nullptr) return FromPulseError(pa_context_errno(context_));
  pa_stream_set_state_callback(stream_, OnState, this);
  // A capture stream installs its reader once its ring exists (it starts
  // paused, so nothing is lost meanwhile).
  if (!capture_) pa_stream_set_underflow_callback(stream_, OnUnderflow, this);
  pa_buffer_attr attr;
  attr.maxlength = BytesFor(o.bufferMs, sampleFormat, frameBytes_);
  attr.tlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
  int r;
  if (capture_) {
    attr.fragsize = BytesFor(o.captureFragmentMs, sampleFormat, frameBytes_);
    fragmentBytes_ = attr.fragsize;
    r = pa_stream_connect_record(stream_, endpoint.id.c_str(), &attr, kStreamFlags);
  } else {
    attr.tlength = BytesFor(o.renderLatencyMs, sampleFormat, frameBytes_);
    attr.minreq = std::min(attr.tlength, BytesFor(o.renderRequestMs, sampleFormat, frameBytes_));
    attr.prebuf = attr.minreq;
    r = pa_stream_connect_playback(stream_, endpoint.id.c_str(), &attr, kRenderFlags, nullptr,
                                   nullptr);
  }
  if (r < 0) return FromPulseError(pa_context_errno(context_));
  const bool ready = loop_.RunUntil(
      [&] { return pa_stream_get_state(stream_) == PA_STREAM_READY || dead_.load(); }, deadline);
  if (!ready) return kSoundErrorTimeout;
  if (pa_stream_get_state(stream_) != PA_STREAM_READY)
    return FromPulseError(pa_context_errno(context_));
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
  bufferFrames_ = granted != nullptr ? static_cast<uint32_t>(granted->maxlength / frameBytes_)
                                     : static_cast<uint32_t>(sampleFormat.rate);
  // The first timing answer, so that latency and padding are known at once.
  bool ok = false;
  const int32_t t = Await(pa_stream_update_timing_info(stream_, nullptr, nullptr), &ok);
  if (t < 0) return t;
  return ok ? kSoundOk : FromPulseError(pa_context_errno(context_));
}

int32_t PulseStreamBase::Await(pa_operation* op, bool* ok) {
  *ok = false;
  if (op == nullptr)
    return dead_.load() ? kSoundErrorDeviceInvalidated : FromPulseError(pa_context_errno(context_));
  const bool finished = loop_.RunUntil(
      [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || dead_.load(); },
      DeadlineAfter(core_->options.operationTimeoutMs));
  const pa_operation_state_t state = pa_operation_get_state(op);
  if (state == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  // Whatever came with the answer is taken too, so the descriptor is quiet.
  loop_.Pump();
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  if (!finished) return kSoundErrorTimeout;
  if (state == PA_OPERATION_CANCELLED) return kSoundErrorServiceNotRunning;
  *ok = true;
  return kSoundOk;
}

int32_t PulseStreamBase::Cork(bool pause) {
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  // The server's answer says whether it was done; a refusal leaves the
  // connection's error code set.
  struct Answer {
    bool success = false;
  } answer;
  pa_operation* op = pa_stream_cork(
      stream_, pause ? 1 : 0,
      [](pa_stream*, int success, void* userdata) {
        static_cast<Answer*>(userdata)->success = success != 0;
      },
      &answer);
  bool answered = false;
  const int32_t r = Await(op, &answered);
  if (r < 0) return r;
  if (!answer.success) return FromPulseError(pa_context_errno(context_));
  corked_ = pause;
  return kSoundOk;
}

int32_t PulseStreamBase::Service() {
  if (!dead_.load()) loop_.Pump();
  if (dead_.load() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    MarkDead();
    return kSoundErrorDeviceInvalidated;
  }
  return kSoundOk;
}

bool PulseStreamBase::WaitFor(int timeoutMs) const {
  pollfd p{loop_.Fd(), POLLIN, 0};
  return ::poll(&p, 1, std::max(timeoutMs, 0)) > 0;
}

int32_t PulseStreamBase::Latency(uint64_t* micros) const {
  *micros = 0;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  pa_usec_t usec = 0;
  int negative = 0;
  const int r = pa_stream_get_latency(stream_, &usec, &negative);
  if (r == -PA_ERR_NODATA) return kSoundFalse;
  if (r < 0) return FromPulseError(-r);
  *micros = negative ? 0 : usec;
  return kSoundOk;
}

// ---------------------------------------------------------------------------
// Capture

PulseCaptureStream::PulseCaptureStream(std::shared_ptr<Core> core)
    : PulseStreamBase(std::move(core), true) {}

PulseCaptureStream::~PulseCaptureStream() = default;

int32_t PulseCaptureStream::Create(std::shared_ptr<Core> core, const EndpointSpec& endpoint,
                                   std::unique_ptr<ISoundCaptureStream>* out) {
  auto stream = std::make_unique<PulseCaptureStream>(std::move(core));
  const int32_t r = stream->Open(endpoint);
  if (r < 0) return r;
  PulseCaptureStream& s = *stream;
  s.channels_ = static_cast<size_t>(s.format_.channels);
  s.capacityFrames_ = std::max<size_t>(s.bufferFrames_, 1);
  s.ring_.assign(s.capacityFrames_ * s.channels_, 0.0f);
  s.SetPacketLimit(s.fragmentBytes_ / s.frameBytes_);
  pa_stream_set_read_callback(s.stream_, OnRead, &s);
  *out = std::move(stream);
  return kSoundOk;
}

void PulseCaptureStream::SetPacketLimit(size_t frames) {
  packetFrames_ = static_cast<uint32_t>(std::clamp<size_t>(frames, 1, capacityFrames_ / 2 + 1));
  staging_.assign(static_cast<size_t>(packetFrames_) * channels_, 0.0f);
}

bool PulseCaptureStream::Wait(int timeoutMs) const {
  // Audio already taken into the ring counts as waiting.
  return Available() > 0 || WaitFor(timeoutMs);
}

void PulseCaptureStream::OnRead(pa_stream*, size_t, void* userdata) {
  static_cast<PulseCaptureStream*>(userdata)->TakeBlocks();
}

void PulseCaptureStream::TakeBlocks() {
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
    // A hole in the recording (no data) is taken as silence; a block is
    // whole frames, anything less than a frame is of no use.
    Append(static_cast<const float*>(data), bytes / frameBytes_);
    pa_stream_drop(stream_);
  }
}

void PulseCaptureStream::Append(const float* data, size_t frames) {
  const uint64_t used = written_ - read_;
  const size_t room =
      capacityFrames_ - static_cast<size_t>(std::min<uint64_t>(used, capacityFrames_));
  if (frames > room) {
    // The reader is a second behind: the newest audio is lost, as a device
    // whose buffer is full loses it.
    if (overrunFrames_.fetch_add(frames - room, std::memory_order_relaxed) == 0) {
      LogMessage("Capture: the reader fell behind; %u frames lost (further losses are counted)",
                 static_cast<unsigned>(frames - room));
    }
    frames = room;
  }
  size_t at = static_cast<size_t>(written_ % capacityFrames_);
  for (size_t done = 0; done < frames;) {
    const size_t piece = std::min(frames - done, capacityFrames_ - at);
    float* to = ring_.data() + at * channels_;
    if (data != nullptr)
      std::copy_n(data + done * channels_, piece * channels_, to);
    else
      std::fill_n(to, piece * channels_, 0.0f);
    done += piece;
    at = 0;
  }
  written_ += frames;
}

int32_t PulseCaptureStream::SetPacketFrames(uint32_t frames) {
  if (frames == 0) return kSoundErrorInvalidArg;
  if (int32_t r = Service(); r != 0) return r;
  // Whole packets per block, within what the ring and the reader's
  // conversion take at once.
  const uint64_t wanted = std::min<uint64_t>(frames, capacityFrames_ / 2);
  const auto bytes = static_cast<uint32_t>(std::max<uint64_t>(wanted, 1) * frameBytes_);
  if (bytes == fragmentBytes_) return kSoundOk;
  pa_buffer_attr attr = *pa_stream_get_buffer_attr(stream_);
  attr.fragsize = bytes;
  bool ok = false;
  const int32_t r = Await(pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr), &ok);
  if (r < 0) return r;
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
  fragmentBytes_ = granted != nullptr ? granted->fragsize : bytes;
  if (packetOut_) return kSoundOk;  // the packet handed out stays valid
  SetPacketLimit(std::max<size_t>(fragmentBytes_ / frameBytes_, wanted));
  return kSoundOk;
}

int32_t PulseCaptureStream::GetLatencyMicros(uint64_t* micros) {
  if (int32_t r = Service(); r != 0) return r;
  const int32_t r = Latency(micros);
  if (r == kSoundOk && format_.sampleRate > 0) {
    *micros += Available() * 1000000u / static_cast<uint64_t>(format_.sampleRate);
  }
  return r;
}

int32_t PulseCaptureStream::GetNextPacketSize(uint32_t* frames) {
  *frames = 0;
  if (int32_t r = Service(); r != 0) return r;
  *frames = static_cast<uint32_t>(std::min<uint64_t>(Available(), packetFrames_));
  return kSoundOk;
}

int32_t PulseCaptureStream::GetBuffer(const float** data, uint32_t* frames, uint32_t* flags) {
  *data = nullptr;
  *frames = 0;
  *flags = 0;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  if (packetOut_) return kSoundErrorOutOfOrder;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(Available(), packetFrames_));
  if (n == 0) return kSoundFalse;
  const size_t at = static_cast<size_t>(read_ % capacityFrames_);
  if (at + n <= capacityFrames_) {
    *data = ring_.data() + at * channels_;  // not overwritten before ReleaseBuffer
  } else {
    const size_t first = capacityFrames_ - at;
    std::copy_n(ring_.data() + at * channels_, first * channels_, staging_.data());
    std::copy_n(ring_.data(), (n - first) * channels_, staging_.data() + first * channels_);
    *data = staging_.data();
  }
  *frames = n;
  packetOut_ = true;
  outFrames_ = n;
  return kSoundOk;
}

int32_t PulseCaptureStream::ReleaseBuffer(uint32_t frames) {
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  if (!packetOut_) return kSoundErrorOutOfOrder;
  if (frames != 0 && frames != outFrames_) return kSoundErrorInvalidArg;
  packetOut_ = false;
  read_ += frames;
  return kSoundOk;
}

// ---------------------------------------------------------------------------
// Playback

PulseRenderStream::PulseRenderStream(std::shared_ptr<Core> core)
    : PulseStreamBase(std::move(core), false) {}

PulseRenderStream::~PulseRenderStream() {
  MainloopLock lock(core_->loop);
  auto it = core_->renderStreams.find(index_);
  if (it != core_->renderStreams.end() && it->second == this) core_->renderStreams.erase(it);
}

int32_t PulseRenderStream::Create(std::shared_ptr<Core> core, const EndpointSpec& endpoint,
                                  std::unique_ptr<ISoundRenderStream>* out) {
  auto stream = std::make_unique<PulseRenderStream>(std::move(core));
  int32_t r = stream->Open(endpoint);
  if (r < 0) return r;
  stream->staging_.assign(static_cast<size_t>(stream->bufferFrames_) * stream->format_.channels,
                          0.0f);
  stream->setLinear_.assign(static_cast<size_t>(stream->format_.channels), -1.0f);
  r = stream->FetchVolume();
  if (r < 0) return r;
  *out = std::move(stream);
  return kSoundOk;
}

bool PulseRenderStream::Wait(int timeoutMs) const {
  return WaitFor(timeoutMs);
}

int32_t PulseRenderStream::FetchVolume() {
  index_ = pa_stream_get_index(stream_);
  if (index_ == PA_INVALID_INDEX) return kSoundErrorDeviceInvalidated;
  VolumeQuery query;
  const int32_t r = core_->Run(query, [&](pa_context* c) {
    return pa_context_get_sink_input_info(c, index_, OnVolumeInfo, &query);
  });
  if (r < 0) return r;
  if (!query.found) return kSoundErrorDeviceInvalidated;
  MainloopLock lock(core_->loop);
  serverVolume_ = query.volume;
  setVolume_ = query.volume;
  core_->renderStreams[index_] = this;
  return kSoundOk;
}

void PulseRenderStream::OnServerVolumeLocked(const pa_cvolume& volume) {
  if (volume.channels == serverVolume_.channels) serverVolume_ = volume;
}

int32_t PulseRenderStream::Padding(uint32_t* frames) {
  if (corked_) {
    // Paused, nothing plays: what is queued is what was written and not read.
    // (The interpolated clock would run on while paused.)
    const pa_timing_info* t = pa_stream_get_timing_info(stream_);
    if (t != nullptr && !t->write_index_corrupt && !t->read_index_corrupt) {
      const int64_t queued = std::max<int64_t>(0, t->write_index - t->read_index);
      lastPadding_ = static_cast<uint32_t>(
          std::min<int64_t>(queued / static_cast<int64_t>(frameBytes_), bufferFrames_));
    }
  } else {
    uint64_t micros = 0;
    const int32_t r = Latency(&micros);
    if (r < 0) return r;
    if (r == kSoundOk) {
      const uint64_t queued = micros * static_cast<uint64_t>(format_.sampleRate) / 1000000u;
      lastPadding_ = static_cast<uint32_t>(std::min<uint64_t>(queued, bufferFrames_));
    }
  }
  *frames = lastPadding_;
  return kSoundOk;
}

int32_t PulseRenderStream::GetCurrentPadding(uint32_t* frames) {
  *frames = 0;
  if (int32_t r = Service(); r != 0) return r;
  return Padding(frames);
}

int32_t PulseRenderStream::GetLatencyMicros(uint64_t* micros) {
  *micros = 0;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  return Latency(micros);
}

int32_t PulseRenderStream::GetBuffer(uint32_t frames, float** data) {
  *data = nullptr;
  if (bufferOut_) return kSoundErrorOutOfOrder;
  // The padding query before it ran the loop: the padding now is the
  // interpolated one.
  uint32_t padding = 0;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  if (int32_t r = Padding(&padding); r != 0) return r;
  if (frames > bufferFrames_ - std::min(padding, bufferFrames_)) return kSoundErrorBufferTooLarge;
  bufferOut_ = true;
  framesOut_ = frames;
  *data = staging_.data();
  return kSoundOk;
}

int32_t PulseRenderStream::ReleaseBuffer(uint32_t frames, uint32_t flags) {
  if (!bufferOut_) return kSoundErrorOutOfOrder;
  if (frames > framesOut_) return kSoundErrorInvalidArg;
  bufferOut_ = false;
  if (frames == 0) return kSoundOk;
  const size_t samples = static_cast<size_t>(frames) * format_.channels;
  if ((flags & kSoundBufferSilent) != 0) std::fill_n(staging_.begin(), samples, 0.0f);
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  if (pa_stream_write(stream_, staging_.data(), samples * sizeof(float), nullptr, 0,
                      PA_SEEK_RELATIVE) < 0)
    return FromPulseError(pa_context_errno(context_));
  lastPadding_ = std::min(bufferFrames_, lastPadding_ + frames);
  // Sent now, from this thread.
  return Service();
}

int32_t PulseRenderStream::GetChannelCount(uint32_t* count) {
  *count = 0;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  *count = static_cast<uint32_t>(format_.channels);
  return kSoundOk;
}

int32_t PulseRenderStream::GetChannelVolume(uint32_t channel, float* volume) {
  *volume = 0.0f;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  MainloopLock lock(core_->loop);
  if (channel >= serverVolume_.channels) return kSoundErrorInvalidArg;
  const pa_volume_t current = serverVolume_.values[channel];
  if (setLinear_[channel] >= 0.0f && setVolume_.values[channel] == current)
    *volume = setLinear_[channel];  // exactly what was set, not its rounded image
  else
    *volume = static_cast<float>(pa_sw_volume_to_linear(current));
  return kSoundOk;
}

int32_t PulseRenderStream::SetChannelVolume(uint32_t channel, float volume) {
  if (!(volume >= 0.0f && volume <= 1.0f)) return kSoundErrorInvalidArg;
  pa_cvolume wanted;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  {
    MainloopLock lock(core_->loop);
    if (channel >= serverVolume_.channels) return kSoundErrorInvalidArg;
    wanted = serverVolume_;
  }
  wanted.values[channel] = pa_sw_volume_from_linear(volume);
  Completion done;
  const int32_t r = core_->Run(done, [&](pa_context* c) {
    return pa_context_set_sink_input_volume(c, index_, &wanted, OnContextSuccess, &done);
  });
  if (r < 0) return r;
  MainloopLock lock(core_->loop);
  serverVolume_.values[channel] = wanted.values[channel];
  setVolume_.values[channel] = wanted.values[channel];
  setLinear_[channel] = volume;
  return kSoundOk;
}

}  // namespace cp::pulse

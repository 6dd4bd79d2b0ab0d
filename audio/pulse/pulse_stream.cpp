#include "audio/pulse/pulse_stream.h"

#include <algorithm>

#include "runtime/log.h"

namespace cp::pulse {
namespace {

constexpr pa_stream_flags_t kStreamFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);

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
    : core_(std::move(core)), capture_(capture) {}

PulseStreamBase::~PulseStreamBase() {
  if (stream_ == nullptr) return;
  MainloopLock lock(core_->loop);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  if (timingUpdate_ != nullptr) {
    pa_operation_cancel(timingUpdate_);
    pa_operation_unref(timingUpdate_);
  }
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void PulseStreamBase::OnState(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseStreamBase*>(userdata);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    self->dead_.store(true);
    self->wakeup_.Signal();
  }
  self->stateChanged_.Notify();
}

void PulseStreamBase::OnData(pa_stream*, size_t, void* userdata) {
  static_cast<PulseStreamBase*>(userdata)->wakeup_.Signal();
}

void PulseStreamBase::OnUnderflow(pa_stream*, void* userdata) {
  auto* self = static_cast<PulseStreamBase*>(userdata);
  self->underflows_.fetch_add(1, std::memory_order_relaxed);
  self->RequestTimingLocked();
  self->wakeup_.Signal();
}

void PulseStreamBase::RequestTimingLocked() {
  if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
  if (timingUpdate_ != nullptr) {
    if (pa_operation_get_state(timingUpdate_) == PA_OPERATION_RUNNING) return;
    pa_operation_unref(timingUpdate_);
    timingUpdate_ = nullptr;
  }
  timingUpdate_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
  if (timingUpdate_ != nullptr) timingRequests_.fetch_add(1, std::memory_order_relaxed);
}

int32_t PulseStreamBase::Open(const EndpointSpec& endpoint) {
  if (core_->OnLoopThread()) return kSoundErrorFail;
  pa_sample_spec sampleFormat = endpoint.sampleSpec;
  sampleFormat.format = PA_SAMPLE_FLOAT32NE;
  if (!pa_sample_spec_valid(&sampleFormat)) return kSoundErrorInvalidArg;
  format_ = SoundFormat{sampleFormat.channels, static_cast<int>(sampleFormat.rate)};
  frameBytes_ = pa_frame_size(&sampleFormat);
  const auto& o = core_->options;
  {
    MainloopLock lock(core_->loop);
    if (!core_->ContextReadyLocked()) return kSoundErrorServiceNotRunning;
    const pa_channel_map* map = pa_channel_map_compatible(&endpoint.channelMap, &sampleFormat)
                                    ? &endpoint.channelMap
                                    : nullptr;
    stream_ = pa_stream_new(core_->context, capture_ ? "Capture" : "Playback", &sampleFormat, map);
    if (stream_ == nullptr) return FromPulseError(pa_context_errno(core_->context));
    pa_stream_set_state_callback(stream_, OnState, this);
    // A capture stream installs its reader once its ring exists (it starts
    // paused, so nothing is lost meanwhile).
    if (!capture_) pa_stream_set_write_callback(stream_, OnData, this);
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
      r = pa_stream_connect_playback(stream_, endpoint.id.c_str(), &attr, kStreamFlags, nullptr,
                                     nullptr);
    }
    if (r < 0) return FromPulseError(pa_context_errno(core_->context));
  }
  const Deadline deadline = DeadlineAfter(o.operationTimeoutMs);
  for (;;) {
    const uint64_t epoch = stateChanged_.Epoch();
    {
      MainloopLock lock(core_->loop);
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
        bufferFrames_ = granted != nullptr ? static_cast<uint32_t>(granted->maxlength / frameBytes_)
                                           : static_cast<uint32_t>(sampleFormat.rate);
        break;
      }
      if (!PA_STREAM_IS_GOOD(state)) return FromPulseError(pa_context_errno(core_->context));
    }
    if (!stateChanged_.WaitChange(epoch, deadline)) return kSoundErrorTimeout;
  }
  // The first timing answer, so that latency and padding are known at once.
  Completion timing;
  return core_->Run(timing, [&](pa_context*) {
    return pa_stream_update_timing_info(stream_, OnStreamSuccess, &timing);
  });
}

int32_t PulseStreamBase::Cork(bool pause) {
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  Completion done;
  const int32_t r = core_->Run(done, [&](pa_context*) {
    return pa_stream_cork(stream_, pause ? 1 : 0, OnStreamSuccess, &done);
  });
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  if (r == kSoundOk) {
    MainloopLock lock(core_->loop);
    corked_ = pause;
  }
  return r;
}

int32_t PulseStreamBase::CheckLocked() const {
  if (dead_.load() || pa_stream_get_state(stream_) != PA_STREAM_READY)
    return kSoundErrorDeviceInvalidated;
  return kSoundOk;
}

int32_t PulseStreamBase::LatencyLocked(uint64_t* micros) const {
  *micros = 0;
  pa_usec_t usec = 0;
  int negative = 0;
  const int r = pa_stream_get_latency(stream_, &usec, &negative);
  if (r == -PA_ERR_NODATA) return kSoundFalse;
  if (r < 0) return FromPulseError(-r);
  *micros = negative ? 0 : usec;
  return kSoundOk;
}

int32_t PulseStreamBase::Latency(uint64_t* micros) const {
  MainloopLock lock(core_->loop);
  if (int32_t r = CheckLocked(); r != 0) return r;
  return LatencyLocked(micros);
}

// ---------------------------------------------------------------------------
// Capture

PulseCaptureStream::PulseCaptureStream(std::shared_ptr<Core> core)
    : PulseStreamBase(std::move(core), true) {}

PulseCaptureStream::~PulseCaptureStream() {
  // The ring goes before the base class disconnects the stream.
  if (stream_ == nullptr) return;
  MainloopLock lock(core_->loop);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
}

int32_t PulseCaptureStream::Create(std::shared_ptr<Core> core, const EndpointSpec& endpoint,
                                   std::unique_ptr<ISoundCaptureStream>* out) {
  auto stream = std::make_unique<PulseCaptureStream>(std::move(core));
  const int32_t r = stream->Open(endpoint);
  if (r < 0) return r;
  PulseCaptureStream& s = *stream;
  s.channels_ = static_cast<size_t>(s.format_.channels);
  s.capacityFrames_ = std::max<size_t>(s.bufferFrames_, 1);
  s.ring_.assign(s.capacityFrames_ * s.channels_, 0.0f);
  s.packetFrames_ = static_cast<uint32_t>(
      std::clamp<size_t>(s.fragmentBytes_ / s.frameBytes_, 1, s.capacityFrames_ / 2 + 1));
  s.staging_.assign(static_cast<size_t>(s.packetFrames_) * s.channels_, 0.0f);
  s.wakeFrames_.store(1);
  {
    MainloopLock lock(s.core_->loop);
    pa_stream_set_read_callback(s.stream_, OnRead, &s);
  }
  *out = std::move(stream);
  return kSoundOk;
}

void PulseCaptureStream::OnRead(pa_stream*, size_t, void* userdata) {
  static_cast<PulseCaptureStream*>(userdata)->TakeBlocksLocked();
}

void PulseCaptureStream::TakeBlocksLocked() {
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
    // A hole in the recording (no data) is taken as silence; a block is
    // whole frames, anything less than a frame is of no use.
    Append(static_cast<const float*>(data), bytes / frameBytes_);
    pa_stream_drop(stream_);
  }
  if (Available() >= wakeFrames_.load(std::memory_order_relaxed)) wakeup_.Signal();
}

void PulseCaptureStream::Append(const float* data, size_t frames) {
  const uint64_t w = written_.load(std::memory_order_relaxed);
  const uint64_t used = w - read_.load(std::memory_order_acquire);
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
  size_t at = static_cast<size_t>(w % capacityFrames_);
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
  written_.store(w + frames, std::memory_order_release);
}

void PulseCaptureStream::SetWakeFrames(uint32_t frames) {
  const auto wake = static_cast<uint32_t>(std::clamp<uint64_t>(frames, 1, capacityFrames_ / 2 + 1));
  wakeFrames_.store(wake, std::memory_order_relaxed);
  // A block that came in before the new threshold was known wakes now.
  if (Available() >= wake) wakeup_.Signal();
}

int32_t PulseCaptureStream::GetLatencyMicros(uint64_t* micros) {
  const int32_t r = Latency(micros);
  if (r == kSoundOk && format_.sampleRate > 0) {
    *micros += Available() * 1000000u / static_cast<uint64_t>(format_.sampleRate);
  }
  return r;
}

int32_t PulseCaptureStream::GetNextPacketSize(uint32_t* frames) {
  *frames = 0;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  uint64_t available = Available();
  if (available == 0) {
    // Reset before the second look, so a block arriving now still wakes.
    wakeup_.Reset();
    available = Available();
  }
  *frames = static_cast<uint32_t>(std::min<uint64_t>(available, packetFrames_));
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
  const uint64_t r = read_.load(std::memory_order_relaxed);
  const size_t at = static_cast<size_t>(r % capacityFrames_);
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
  if (frames == 0) return kSoundOk;
  read_.store(read_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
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
  r = stream->FetchVolume();
  if (r < 0) return r;
  *out = std::move(stream);
  return kSoundOk;
}

int32_t PulseRenderStream::FetchVolume() {
  {
    MainloopLock lock(core_->loop);
    index_ = pa_stream_get_index(stream_);
    if (index_ == PA_INVALID_INDEX) return kSoundErrorDeviceInvalidated;
  }
  VolumeQuery query;
  const int32_t r = core_->Run(query, [&](pa_context* c) {
    return pa_context_get_sink_input_info(c, index_, OnVolumeInfo, &query);
  });
  if (r < 0) return r;
  if (!query.found) return kSoundErrorDeviceInvalidated;
  MainloopLock lock(core_->loop);
  serverVolume_ = query.volume;
  setVolume_ = query.volume;
  volumeChannels_ = query.volume.channels;
  setLinear_.assign(volumeChannels_, -1.0f);
  readVolume_ = std::make_unique<std::atomic<float>[]>(volumeChannels_);
  RefreshVolumeLocked();
  core_->renderStreams[index_] = this;
  return kSoundOk;
}

void PulseRenderStream::RefreshVolumeLocked() {
  for (uint32_t channel = 0; channel < volumeChannels_; ++channel) {
    const pa_volume_t current = serverVolume_.values[channel];
    // Exactly what was set, not its rounded image, unless someone else
    // changed it since.
    const float value = setLinear_[channel] >= 0.0f && setVolume_.values[channel] == current
                            ? setLinear_[channel]
                            : static_cast<float>(pa_sw_volume_to_linear(current));
    readVolume_[channel].store(value, std::memory_order_relaxed);
  }
}

void PulseRenderStream::OnServerVolumeLocked(const pa_cvolume& volume) {
  if (volume.channels != serverVolume_.channels) return;
  serverVolume_ = volume;
  RefreshVolumeLocked();
}

int32_t PulseRenderStream::PaddingLocked(uint32_t* frames) {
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
    const int32_t r = LatencyLocked(&micros);
    if (r < 0) return r;
    if (r == kSoundOk) {
      const uint64_t queued = micros * static_cast<uint64_t>(format_.sampleRate) / 1000000u;
      lastPadding_ = static_cast<uint32_t>(std::min<uint64_t>(queued, bufferFrames_));
    }
    // Playing and empty (or no reading at all): the device is starving or
    // about to, and the clock runs on guesses; the next reading should be
    // the server's.
    if (r != kSoundOk || lastPadding_ == 0) RequestTimingLocked();
  }
  *frames = lastPadding_;
  return kSoundOk;
}

int32_t PulseRenderStream::GetCurrentPadding(uint32_t* frames) {
  *frames = 0;
  MainloopLock lock(core_->loop);
  if (int32_t r = CheckLocked(); r != 0) return r;
  wakeup_.Reset();
  return PaddingLocked(frames);
}

int32_t PulseRenderStream::GetBuffer(uint32_t frames, float** data) {
  *data = nullptr;
  if (bufferOut_) return kSoundErrorOutOfOrder;
  uint32_t padding = 0;
  {
    MainloopLock lock(core_->loop);
    if (int32_t r = CheckLocked(); r != 0) return r;
    if (int32_t r = PaddingLocked(&padding); r != 0) return r;
  }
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
  MainloopLock lock(core_->loop);
  if (int32_t r = CheckLocked(); r != 0) return r;
  if (pa_stream_write(stream_, staging_.data(), samples * sizeof(float), nullptr, 0,
                      PA_SEEK_RELATIVE) < 0)
    return FromPulseError(pa_context_errno(core_->context));
  lastPadding_ = std::min(bufferFrames_, lastPadding_ + frames);
  return kSoundOk;
}

int32_t PulseRenderStream::GetChannelCount(uint32_t* count) {
  *count = 0;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  *count = static_cast<uint32_t>(format_.channels);
  return kSoundOk;
}

int32_t PulseRenderStream::GetChannelVolume(uint32_t channel, float* volume) {
  // Read on every pass of the receive worker: no lock.
  *volume = 0.0f;
  if (dead_.load()) return kSoundErrorDeviceInvalidated;
  if (channel >= volumeChannels_) return kSoundErrorInvalidArg;
  *volume = readVolume_[channel].load(std::memory_order_relaxed);
  return kSoundOk;
}

int32_t PulseRenderStream::SetChannelVolume(uint32_t channel, float volume) {
  if (!(volume >= 0.0f && volume <= 1.0f)) return kSoundErrorInvalidArg;
  pa_cvolume wanted;
  {
    MainloopLock lock(core_->loop);
    if (int32_t r = CheckLocked(); r != 0) return r;
    if (channel >= volumeChannels_) return kSoundErrorInvalidArg;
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
  RefreshVolumeLocked();
  return kSoundOk;
}

}  // namespace cp::pulse

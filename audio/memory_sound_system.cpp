#include "audio/memory_sound_system.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "runtime/wake_event.h"

namespace cp {
namespace {

struct Packet {
  std::vector<float> samples;
  uint32_t frames = 0;
  bool silent = false;
};

// One open stream, shared between the stream object and the system.
struct StreamState {
  bool capture = false;
  std::string deviceId;
  SoundFormat format;
  uint32_t bufferFrames = 0;
  bool started = false;
  bool dead = false;
  WakeEvent wakeup;
  // capture
  std::deque<Packet> packets;
  bool packetOut = false;
  // render
  uint32_t padding = 0;
  uint32_t underflows = 0;
  std::vector<float> staging;
  bool bufferOut = false;
  uint32_t framesOut = 0;
  std::vector<float> volumes;
  int volumeSets = 0;
};

struct Device {
  SoundDevice device;
  MemorySoundSystem::DeviceSetup setup;
  uint32_t index = 0;
  std::vector<float> recorded;
};

}  // namespace

struct MemorySoundSystem::State {
  mutable std::mutex mutex;
  std::vector<Device> devices;
  std::map<MemorySoundOp, int32_t> failures;
  std::vector<std::shared_ptr<StreamState>> streams;
  uint32_t nextIndex = 0;
  // The default endpoint of each flow (by SoundFlow number), empty for none.
  std::string defaultId[2];
  std::string* DefaultOf(SoundFlow flow) {
    const int n = static_cast<int>(flow);
    return n == 0 || n == 1 ? &defaultId[n] : nullptr;
  }

  std::mutex listenerMutex;  // held while a listener runs
  ISoundDeviceListener* listener = nullptr;

  int32_t Failure(MemorySoundOp op) const {
    auto it = failures.find(op);
    return it == failures.end() ? 0 : it->second;
  }
  Device* Find(SoundFlow flow, const std::string& id) {
    for (auto& d : devices)
      if (d.setup.flow == flow && d.device.id == id) return &d;
    return nullptr;
  }
  std::shared_ptr<StreamState> LastStream(const std::string& id) const {
    for (auto it = streams.rbegin(); it != streams.rend(); ++it)
      if ((*it)->deviceId == id) return *it;
    return nullptr;
  }
  void Forget(const StreamState* s) {
    std::erase_if(streams, [s](const auto& p) { return p.get() == s; });
  }
};

namespace {

using State = MemorySoundSystem::State;

// Checks shared by every stream call; returns 0 or the failure.
int32_t StreamCheck(const State& state, const StreamState& s, MemorySoundOp op) {
  if (s.dead) return kSoundErrorDeviceInvalidated;
  return state.Failure(op);
}

class MemoryStreamBase {
 public:
  MemoryStreamBase(std::shared_ptr<State> state, std::shared_ptr<StreamState> stream)
      : state_(std::move(state)), s_(std::move(stream)) {}
  ~MemoryStreamBase() {
    std::lock_guard lock(state_->mutex);
    state_->Forget(s_.get());
  }
  MemoryStreamBase(const MemoryStreamBase&) = delete;
  MemoryStreamBase& operator=(const MemoryStreamBase&) = delete;

 protected:
  int32_t DoStart(bool start) {
    std::lock_guard lock(state_->mutex);
    int32_t r = StreamCheck(*state_, *s_, start ? MemorySoundOp::kStart : MemorySoundOp::kStop);
    if (r != 0) return r;
    s_->started = start;
    return kSoundOk;
  }
  int32_t Latency(uint64_t* micros) {
    std::lock_guard lock(state_->mutex);
    if (s_->dead) return kSoundErrorDeviceInvalidated;
    uint64_t frames = s_->capture ? 0 : s_->padding;
    for (const auto& p : s_->packets) frames += p.frames;
    *micros = s_->format.sampleRate > 0 ? frames * 1000000u / s_->format.sampleRate : 0;
    return kSoundOk;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<StreamState> s_;
};

class MemoryCaptureStream final : public ISoundCaptureStream, private MemoryStreamBase {
 public:
  using MemoryStreamBase::MemoryStreamBase;

  SoundFormat Format() const override { return s_->format; }
  uint32_t BufferFrames() const override { return s_->bufferFrames; }
  int32_t Start() override { return DoStart(true); }
  int32_t Stop() override { return DoStart(false); }
  int WaitHandle() const override { return s_->wakeup.Fd(); }
  bool Wait(int timeoutMs) const override { return s_->wakeup.Wait(timeoutMs); }
  int32_t GetLatencyMicros(uint64_t* micros) override { return Latency(micros); }

  int32_t GetNextPacketSize(uint32_t* frames) override {
    std::lock_guard lock(state_->mutex);
    *frames = 0;
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kGetNextPacketSize);
    if (r != 0) return r;
    if (s_->packets.empty()) {
      s_->wakeup.Reset();
      return kSoundOk;
    }
    *frames = s_->packets.front().frames;
    return kSoundOk;
  }

  int32_t GetBuffer(const float** data, uint32_t* frames, uint32_t* flags) override {
    std::lock_guard lock(state_->mutex);
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kGetBuffer);
    if (r != 0) return r;
    if (s_->packetOut) return kSoundErrorOutOfOrder;
    if (s_->packets.empty()) return kSoundFalse;
    const Packet& p = s_->packets.front();
    *frames = p.frames;
    *flags = p.silent ? kSoundBufferSilent : 0;
    *data = p.silent ? nullptr : p.samples.data();
    s_->packetOut = true;
    return kSoundOk;
  }

  int32_t ReleaseBuffer(uint32_t frames) override {
    std::lock_guard lock(state_->mutex);
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kReleaseBuffer);
    if (r != 0) return r;
    if (!s_->packetOut) return kSoundErrorOutOfOrder;
    if (frames != 0 && frames != s_->packets.front().frames) return kSoundErrorInvalidArg;
    s_->packetOut = false;
    if (frames != 0) s_->packets.pop_front();
    return kSoundOk;
  }
};

class MemoryRenderStream final : public ISoundRenderStream, private MemoryStreamBase {
 public:
  using MemoryStreamBase::MemoryStreamBase;

  SoundFormat Format() const override { return s_->format; }
  uint32_t BufferFrames() const override { return s_->bufferFrames; }
  int32_t Start() override { return DoStart(true); }
  int32_t Stop() override { return DoStart(false); }
  int WaitHandle() const override { return s_->wakeup.Fd(); }
  bool Wait(int timeoutMs) const override { return s_->wakeup.Wait(timeoutMs); }
  int32_t GetLatencyMicros(uint64_t* micros) override { return Latency(micros); }
  uint32_t UnderflowCount() const override {
    std::lock_guard lock(state_->mutex);
    return s_->underflows;
  }

  int32_t GetCurrentPadding(uint32_t* frames) override {
    std::lock_guard lock(state_->mutex);
    *frames = 0;
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kGetCurrentPadding);
    if (r != 0) return r;
    s_->wakeup.Reset();
    *frames = s_->padding;
    return kSoundOk;
  }

  int32_t GetBuffer(uint32_t frames, float** data) override {
    std::lock_guard lock(state_->mutex);
    *data = nullptr;
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kGetBuffer);
    if (r != 0) return r;
    if (s_->bufferOut) return kSoundErrorOutOfOrder;
    if (frames > s_->bufferFrames - s_->padding) return kSoundErrorBufferTooLarge;
    s_->staging.assign(static_cast<size_t>(frames) * s_->format.channels, 0.0f);
    s_->bufferOut = true;
    s_->framesOut = frames;
    *data = s_->staging.data();
    return kSoundOk;
  }

  int32_t ReleaseBuffer(uint32_t frames, uint32_t flags) override {
    std::lock_guard lock(state_->mutex);
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kReleaseBuffer);
    if (r != 0) return r;
    if (!s_->bufferOut) return kSoundErrorOutOfOrder;
    if (frames > s_->framesOut) return kSoundErrorInvalidArg;
    s_->bufferOut = false;
    if ((flags & kSoundBufferSilent) != 0) std::fill(s_->staging.begin(), s_->staging.end(), 0.f);
    for (auto& d : state_->devices) {
      if (d.device.id != s_->deviceId) continue;
      const size_t n = static_cast<size_t>(frames) * s_->format.channels;
      d.recorded.insert(d.recorded.end(), s_->staging.begin(), s_->staging.begin() + n);
    }
    s_->padding += frames;
    return kSoundOk;
  }

  int32_t GetChannelCount(uint32_t* count) override {
    std::lock_guard lock(state_->mutex);
    *count = 0;
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kGetChannelCount);
    if (r != 0) return r;
    *count = static_cast<uint32_t>(s_->volumes.size());
    return kSoundOk;
  }

  int32_t GetChannelVolume(uint32_t channel, float* volume) override {
    std::lock_guard lock(state_->mutex);
    *volume = 0;
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kGetChannelVolume);
    if (r != 0) return r;
    if (channel >= s_->volumes.size()) return kSoundErrorInvalidArg;
    *volume = s_->volumes[channel];
    return kSoundOk;
  }

  int32_t SetChannelVolume(uint32_t channel, float volume) override {
    std::lock_guard lock(state_->mutex);
    int32_t r = StreamCheck(*state_, *s_, MemorySoundOp::kSetChannelVolume);
    if (r != 0) return r;
    if (channel >= s_->volumes.size() || !(volume >= 0.0f && volume <= 1.0f))
      return kSoundErrorInvalidArg;
    s_->volumes[channel] = volume;
    ++s_->volumeSets;
    return kSoundOk;
  }
};

}  // namespace

MemorySoundSystem::MemorySoundSystem() : state_(std::make_shared<State>()) {}

MemorySoundSystem::~MemorySoundSystem() = default;

std::string MemorySoundSystem::AddDevice(const DeviceSetup& setup) {
  SoundDeviceEvent event;
  std::string id;
  {
    std::lock_guard lock(state_->mutex);
    Device d;
    d.setup = setup;
    d.index = state_->nextIndex++;
    id = (setup.flow == SoundFlow::kRender ? "sink." : "source.") + std::to_string(d.index);
    d.device = SoundDevice{id, setup.name, setup.hasName};
    state_->devices.push_back(std::move(d));
    if (std::string* slot = state_->DefaultOf(setup.flow); slot && setup.isDefault) *slot = id;
    event =
        SoundDeviceEvent{SoundDeviceEventKind::kAdded, setup.flow, state_->devices.back().index};
  }
  std::lock_guard lock(state_->listenerMutex);
  if (state_->listener != nullptr) state_->listener->OnSoundDeviceEvent(event);
  return id;
}

void MemorySoundSystem::RemoveDevice(const std::string& id) {
  SoundDeviceEvent event;
  {
    std::lock_guard lock(state_->mutex);
    auto it = std::find_if(state_->devices.begin(), state_->devices.end(),
                           [&](const Device& d) { return d.device.id == id; });
    if (it == state_->devices.end()) return;
    event = SoundDeviceEvent{SoundDeviceEventKind::kRemoved, it->setup.flow, it->index};
    state_->devices.erase(it);
    for (auto& s : state_->streams) {
      if (s->deviceId != id) continue;
      s->dead = true;
      s->wakeup.Signal();
    }
  }
  std::lock_guard lock(state_->listenerMutex);
  if (state_->listener != nullptr) state_->listener->OnSoundDeviceEvent(event);
}

void MemorySoundSystem::SetDefaultDevice(SoundFlow flow, const std::string& id) {
  std::optional<SoundDeviceEvent> event;
  {
    std::lock_guard lock(state_->mutex);
    std::string* slot = state_->DefaultOf(flow);
    if (slot == nullptr) return;
    const Device* d = state_->Find(flow, id);
    const std::string now = d != nullptr ? id : "";
    if (now == *slot) return;
    *slot = now;
    if (d != nullptr) event = SoundDeviceEvent{SoundDeviceEventKind::kAdded, flow, d->index};
  }
  // A new default is announced as its arrival, as the sound server's is.
  std::lock_guard lock(state_->listenerMutex);
  if (event && state_->listener != nullptr) state_->listener->OnSoundDeviceEvent(*event);
}

void MemorySoundSystem::SetFailure(MemorySoundOp op, int32_t code) {
  std::lock_guard lock(state_->mutex);
  if (code == 0)
    state_->failures.erase(op);
  else
    state_->failures[op] = code;
}

void MemorySoundSystem::PushCapturePacket(const std::string& id, const std::vector<float>& samples,
                                          bool silent) {
  std::lock_guard lock(state_->mutex);
  for (auto& s : state_->streams) {
    if (!s->capture || s->deviceId != id || !s->started || s->dead) continue;
    Packet p;
    p.frames = static_cast<uint32_t>(samples.size() / std::max(1, s->format.channels));
    p.samples.assign(samples.begin(), samples.begin() + p.frames * s->format.channels);
    p.silent = silent;
    s->packets.push_back(std::move(p));
    s->wakeup.Signal();
  }
}

void MemorySoundSystem::AdvancePlayback(const std::string& id, uint32_t frames) {
  std::lock_guard lock(state_->mutex);
  for (auto& s : state_->streams) {
    if (s->capture || s->deviceId != id || !s->started) continue;
    if (frames > s->padding) ++s->underflows;  // the device ran dry
    s->padding -= std::min(frames, s->padding);
    s->wakeup.Signal();
  }
}

std::vector<float> MemorySoundSystem::Recorded(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& d : state_->devices)
    if (d.device.id == id) return d.recorded;
  return {};
}

void MemorySoundSystem::ClearRecorded(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  for (auto& d : state_->devices)
    if (d.device.id == id) d.recorded.clear();
}

bool MemorySoundSystem::IsStreamStarted(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->LastStream(id);
  return s != nullptr && s->started;
}

std::vector<float> MemorySoundSystem::StreamChannelVolumes(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->LastStream(id);
  return s != nullptr ? s->volumes : std::vector<float>{};
}

int MemorySoundSystem::StreamVolumeSetCount(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->LastStream(id);
  return s != nullptr ? s->volumeSets : 0;
}

void MemorySoundSystem::SetStreamVolumeExternally(const std::string& id, float volume) {
  std::lock_guard lock(state_->mutex);
  auto s = state_->LastStream(id);
  if (s != nullptr) std::fill(s->volumes.begin(), s->volumes.end(), volume);
}

int MemorySoundSystem::OpenStreamCount() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->streams.size());
}

int32_t MemorySoundSystem::Connect() {
  std::lock_guard lock(state_->mutex);
  return state_->Failure(MemorySoundOp::kConnect);
}

int32_t MemorySoundSystem::EnumerateDevices(SoundFlow flow, SoundDeviceCollection* devices) {
  std::lock_guard lock(state_->mutex);
  devices->clear();
  if (int32_t r = state_->Failure(MemorySoundOp::kEnumerate); r != 0) return r;
  const std::string* slot = state_->DefaultOf(flow);
  const std::string defaultId = slot != nullptr ? *slot : std::string();
  for (const auto& d : state_->devices) {
    if (d.setup.flow != flow) continue;
    devices->push_back(d.device);
    devices->back().isDefault = !defaultId.empty() && d.device.id == defaultId;
  }
  return kSoundOk;
}

int32_t MemorySoundSystem::GetMixFormat(SoundFlow flow, const std::string& id,
                                        SoundFormat* format) {
  std::lock_guard lock(state_->mutex);
  if (int32_t r = state_->Failure(MemorySoundOp::kGetMixFormat); r != 0) return r;
  const Device* d = state_->Find(flow, id);
  if (d == nullptr) return kSoundErrorNotFound;
  *format = d->setup.format;
  return kSoundOk;
}

int32_t MemorySoundSystem::IsFormatSupported(SoundFlow flow, const std::string& id,
                                             const SoundFormat& format, SoundFormat* closest) {
  SoundFormat mix;
  if (int32_t r = GetMixFormat(flow, id, &mix); r != 0) return r;
  if (mix == format) return kSoundOk;
  *closest = mix;
  return kSoundFalse;
}

namespace {

std::shared_ptr<StreamState> NewStream(const MemorySoundSystem::DeviceSetup& setup,
                                       const std::string& id) {
  auto s = std::make_shared<StreamState>();
  s->capture = setup.flow == SoundFlow::kCapture;
  s->deviceId = id;
  s->format = setup.format;
  s->bufferFrames = setup.bufferFrames;
  s->volumes.assign(static_cast<size_t>(std::max(0, setup.format.channels)), 1.0f);
  return s;
}

}  // namespace

int32_t MemorySoundSystem::OpenCaptureStream(const std::string& id,
                                             std::unique_ptr<ISoundCaptureStream>* stream) {
  stream->reset();  // before locking: closing a stream takes the lock
  std::lock_guard lock(state_->mutex);
  if (int32_t r = state_->Failure(MemorySoundOp::kOpen); r != 0) return r;
  const Device* d = state_->Find(SoundFlow::kCapture, id);
  if (d == nullptr) return kSoundErrorNotFound;
  auto s = NewStream(d->setup, id);
  state_->streams.push_back(s);
  *stream = std::make_unique<MemoryCaptureStream>(state_, s);
  return kSoundOk;
}

int32_t MemorySoundSystem::OpenRenderStream(const std::string& id,
                                            std::unique_ptr<ISoundRenderStream>* stream) {
  stream->reset();  // before locking: closing a stream takes the lock
  std::lock_guard lock(state_->mutex);
  if (int32_t r = state_->Failure(MemorySoundOp::kOpen); r != 0) return r;
  const Device* d = state_->Find(SoundFlow::kRender, id);
  if (d == nullptr) return kSoundErrorNotFound;
  auto s = NewStream(d->setup, id);
  state_->streams.push_back(s);
  *stream = std::make_unique<MemoryRenderStream>(state_, s);
  return kSoundOk;
}

int32_t MemorySoundSystem::GetEndpointVolumeRange(SoundFlow flow, const std::string& id,
                                                  float* minDb, float* maxDb) {
  std::lock_guard lock(state_->mutex);
  if (int32_t r = state_->Failure(MemorySoundOp::kGetVolumeRange); r != 0) return r;
  const Device* d = state_->Find(flow, id);
  if (d == nullptr) return kSoundErrorNotFound;
  *minDb = d->setup.minDb;
  *maxDb = d->setup.maxDb;
  return kSoundOk;
}

int32_t MemorySoundSystem::GetEndpointVolumeScalar(SoundFlow flow, const std::string& id,
                                                   float* scalar) {
  std::lock_guard lock(state_->mutex);
  if (int32_t r = state_->Failure(MemorySoundOp::kGetEndpointVolume); r != 0) return r;
  const Device* d = state_->Find(flow, id);
  if (d == nullptr) return kSoundErrorNotFound;
  *scalar = d->setup.endpointVolume;
  return kSoundOk;
}

int32_t MemorySoundSystem::SetEndpointVolumeScalar(SoundFlow flow, const std::string& id,
                                                   float scalar) {
  std::lock_guard lock(state_->mutex);
  if (int32_t r = state_->Failure(MemorySoundOp::kSetEndpointVolume); r != 0) return r;
  Device* d = state_->Find(flow, id);
  if (d == nullptr) return kSoundErrorNotFound;
  if (!(scalar >= 0.0f && scalar <= 1.0f)) return kSoundErrorInvalidArg;
  d->setup.endpointVolume = scalar;
  return kSoundOk;
}

void MemorySoundSystem::SetDeviceListener(ISoundDeviceListener* listener) {
  std::lock_guard lock(state_->listenerMutex);
  state_->listener = listener;
}

}  // namespace cp

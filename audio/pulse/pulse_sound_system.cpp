#include "audio/pulse/pulse_sound_system.h"

#include <cmath>
#include <vector>

#include "audio/pulse/pulse_core.h"
#include "audio/pulse/pulse_stream.h"
#include "runtime/log.h"

namespace cp {
namespace {

using pulse::Completion;
using pulse::Core;

// What the engines need of one sink or source.
struct EndpointInfo {
  std::string id;
  std::string description;
  bool hasDescription = false;
  bool monitor = false;
  bool unplugged = false;  // its active port reports nothing connected
  pa_sample_spec sampleSpec{};
  pa_channel_map channelMap{};
  pa_cvolume volume{};
  pa_volume_t baseVolume = PA_VOLUME_NORM;
  uint32_t volumeSteps = PA_VOLUME_NORM + 1;
};

struct EndpointQuery : Completion {
  std::vector<EndpointInfo> endpoints;
};

template <class Info>
EndpointInfo FromInfo(const Info& info) {
  EndpointInfo e;
  e.id = info.name != nullptr ? info.name : "";
  e.hasDescription = info.description != nullptr;
  if (e.hasDescription) e.description = info.description;
  e.unplugged = info.active_port != nullptr && info.active_port->available == PA_PORT_AVAILABLE_NO;
  e.sampleSpec = info.sample_spec;
  e.channelMap = info.channel_map;
  e.volume = info.volume;
  e.baseVolume = info.base_volume != PA_VOLUME_MUTED ? info.base_volume : PA_VOLUME_NORM;
  e.volumeSteps = info.n_volume_steps;
  return e;
}

template <class Info>
void Collect(pa_context* context, const Info* info, int eol, void* userdata) {
  auto* q = static_cast<EndpointQuery*>(userdata);
  if (eol < 0) {
    q->ok = false;
    q->error = pa_context_errno(context);
    return;
  }
  if (info == nullptr) return;
  q->endpoints.push_back(FromInfo(*info));
}

void CollectSink(pa_context* c, const pa_sink_info* info, int eol, void* u) {
  Collect(c, info, eol, u);
}

void CollectSource(pa_context* c, const pa_source_info* info, int eol, void* u) {
  Collect(c, info, eol, u);
  auto* q = static_cast<EndpointQuery*>(u);
  if (eol == 0 && info != nullptr)
    q->endpoints.back().monitor = info->monitor_of_sink != PA_INVALID_INDEX;
}

// The names of the server's default sink and source (empty when it has none).
struct DefaultsQuery : Completion {
  std::string defaultSink;
  std::string defaultSource;
};

void CollectDefaults(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<DefaultsQuery*>(userdata);
  if (info == nullptr) return;
  if (info->default_sink_name != nullptr) q->defaultSink = info->default_sink_name;
  if (info->default_source_name != nullptr) q->defaultSource = info->default_source_name;
}

int32_t CheckFlow(SoundFlow flow) {
  return flow == SoundFlow::kRender || flow == SoundFlow::kCapture ? kSoundOk
                                                                   : kSoundErrorInvalidArg;
}

// Reads one endpoint by id.
int32_t QueryEndpoint(Core& core, SoundFlow flow, const std::string& id, EndpointInfo* out) {
  if (int32_t r = CheckFlow(flow); r != 0) return r;
  if (id.empty()) return kSoundErrorNotFound;
  EndpointQuery q;
  const int32_t r = core.Run(q, [&](pa_context* c) {
    return flow == SoundFlow::kRender
               ? pa_context_get_sink_info_by_name(c, id.c_str(), CollectSink, &q)
               : pa_context_get_source_info_by_name(c, id.c_str(), CollectSource, &q);
  });
  if (r < 0) return r;
  if (q.endpoints.empty()) return kSoundErrorNotFound;
  *out = q.endpoints.front();
  return kSoundOk;
}

SoundFormat FormatOf(const EndpointInfo& e) {
  return SoundFormat{e.sampleSpec.channels, static_cast<int>(e.sampleSpec.rate)};
}

}  // namespace

PulseSoundSystem::PulseSoundSystem() : PulseSoundSystem(Options{}) {}

PulseSoundSystem::PulseSoundSystem(const Options& options)
    : core_(std::make_shared<Core>(options)) {}

PulseSoundSystem::~PulseSoundSystem() {
  SetDeviceListener(nullptr);
}

int32_t PulseSoundSystem::Connect() {
  return core_->Connect();
}

int32_t PulseSoundSystem::EnumerateDevices(SoundFlow flow, SoundDeviceCollection* devices) {
  devices->clear();
  if (int32_t r = CheckFlow(flow); r != 0) return r;
  // The server's default sink or source first: a server that cannot tell
  // still lists its endpoints, none of them marked.
  DefaultsQuery defaults;
  const int32_t dr = core_->Run(defaults, [&](pa_context* c) {
    return pa_context_get_server_info(c, CollectDefaults, &defaults);
  });
  if (dr < 0) {
    LogMessage("PulseAudio: default devices unknown: 0x%08x", static_cast<unsigned>(dr));
    if (dr == kSoundErrorServiceNotRunning) return dr;
  }
  const std::string& defaultId =
      flow == SoundFlow::kRender ? defaults.defaultSink : defaults.defaultSource;
  EndpointQuery q;
  const int32_t r = core_->Run(q, [&](pa_context* c) {
    return flow == SoundFlow::kRender ? pa_context_get_sink_info_list(c, CollectSink, &q)
                                      : pa_context_get_source_info_list(c, CollectSource, &q);
  });
  if (r < 0) return r;
  for (const auto& e : q.endpoints) {
    if (e.unplugged || (e.monitor && !core_->options.listMonitorSources)) continue;
    const bool isDefault = !defaultId.empty() && e.id == defaultId;
    devices->push_back(SoundDevice{e.id, e.description, e.hasDescription, isDefault});
  }
  return kSoundOk;
}

int32_t PulseSoundSystem::GetMixFormat(SoundFlow flow, const std::string& id, SoundFormat* format) {
  EndpointInfo e;
  if (int32_t r = QueryEndpoint(*core_, flow, id, &e); r != 0) return r;
  *format = FormatOf(e);
  return kSoundOk;
}

int32_t PulseSoundSystem::IsFormatSupported(SoundFlow flow, const std::string& id,
                                            const SoundFormat& format, SoundFormat* closest) {
  SoundFormat mix;
  if (int32_t r = GetMixFormat(flow, id, &mix); r != 0) return r;
  if (mix == format) return kSoundOk;
  *closest = mix;
  return kSoundFalse;
}

int32_t PulseSoundSystem::OpenCaptureStream(const std::string& id,
                                            std::unique_ptr<ISoundCaptureStream>* stream) {
  stream->reset();
  if (core_->loop == nullptr) return kSoundErrorFail;
  EndpointInfo e;
  if (int32_t r = QueryEndpoint(*core_, SoundFlow::kCapture, id, &e); r != 0) return r;
  return pulse::PulseCaptureStream::Create(core_, {e.id, e.sampleSpec, e.channelMap}, stream);
}

int32_t PulseSoundSystem::OpenRenderStream(const std::string& id,
                                           std::unique_ptr<ISoundRenderStream>* stream) {
  stream->reset();
  if (core_->loop == nullptr) return kSoundErrorFail;
  EndpointInfo e;
  if (int32_t r = QueryEndpoint(*core_, SoundFlow::kRender, id, &e); r != 0) return r;
  return pulse::PulseRenderStream::Create(core_, {e.id, e.sampleSpec, e.channelMap}, stream);
}

int32_t PulseSoundSystem::GetEndpointVolumeRange(SoundFlow flow, const std::string& id,
                                                 float* minDb, float* maxDb) {
  EndpointInfo e;
  if (int32_t r = QueryEndpoint(*core_, flow, id, &e); r != 0) return r;
  // 0 dB is the endpoint's base volume (no amplification, no attenuation);
  // the top is 100 % (above 0 dB where 100 % amplifies), the bottom the
  // smallest step above silence.
  const double baseDb = pa_sw_volume_to_dB(e.baseVolume);
  const uint32_t steps = e.volumeSteps > 1 ? e.volumeSteps - 1 : 1;
  const pa_volume_t lowest = std::max<pa_volume_t>(1, e.baseVolume / steps);
  *maxDb = static_cast<float>(pa_sw_volume_to_dB(PA_VOLUME_NORM) - baseDb);
  *minDb = static_cast<float>(pa_sw_volume_to_dB(lowest) - baseDb);
  return kSoundOk;
}

int32_t PulseSoundSystem::GetEndpointVolumeScalar(SoundFlow flow, const std::string& id,
                                                  float* scalar) {
  EndpointInfo e;
  if (int32_t r = QueryEndpoint(*core_, flow, id, &e); r != 0) return r;
  *scalar = static_cast<float>(pa_cvolume_max(&e.volume)) / static_cast<float>(PA_VOLUME_NORM);
  return kSoundOk;
}

int32_t PulseSoundSystem::SetEndpointVolumeScalar(SoundFlow flow, const std::string& id,
                                                  float scalar) {
  if (!(scalar >= 0.0f && scalar <= 1.0f)) return kSoundErrorInvalidArg;
  EndpointInfo e;
  if (int32_t r = QueryEndpoint(*core_, flow, id, &e); r != 0) return r;
  pa_cvolume volume;
  const auto value =
      static_cast<pa_volume_t>(std::lround(static_cast<double>(scalar) * PA_VOLUME_NORM));
  pa_cvolume_set(&volume, e.sampleSpec.channels, value);
  Completion done;
  return core_->Run(done, [&](pa_context* c) {
    return flow == SoundFlow::kRender ? pa_context_set_sink_volume_by_name(
                                            c, id.c_str(), &volume, pulse::OnContextSuccess, &done)
                                      : pa_context_set_source_volume_by_name(
                                            c, id.c_str(), &volume, pulse::OnContextSuccess, &done);
  });
}

void PulseSoundSystem::SetDeviceListener(ISoundDeviceListener* listener) {
  if (core_->loop == nullptr) return;
  pulse::MainloopLock lock(core_->loop);
  core_->listener = listener;
}

}  // namespace cp

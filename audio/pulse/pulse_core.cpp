#include "audio/pulse/pulse_core.h"

#include "audio/pulse/pulse_stream.h"
#include "runtime/log.h"

namespace cp::pulse {

Deadline DeadlineAfter(int ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

void ChangeSignal::Notify() {
  {
    std::lock_guard lock(mutex_);
    ++epoch_;
  }
  cv_.notify_all();
}

uint64_t ChangeSignal::Epoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

bool ChangeSignal::WaitChange(uint64_t epoch, Deadline deadline) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return epoch_ != epoch; });
}

void Completion::Finish(bool wasCancelled) {
  {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    cancelled = wasCancelled;
  }
  cv.notify_all();
}

bool Completion::Wait(Deadline deadline) {
  std::unique_lock lock(mutex);
  return cv.wait_until(lock, deadline, [&] { return done; });
}

void OnContextSuccess(pa_context* context, int success, void* userdata) {
  auto* c = static_cast<Completion*>(userdata);
  if (!success) {
    c->ok = false;
    c->error = pa_context_errno(context);
  }
}

void OnStreamSuccess(pa_stream* stream, int success, void* userdata) {
  auto* c = static_cast<Completion*>(userdata);
  if (!success) {
    c->ok = false;
    c->error = pa_context_errno(pa_stream_get_context(stream));
  }
}

int32_t FromPulseError(int error) {
  switch (error) {
    case PA_OK:
      return kSoundOk;
    case PA_ERR_NOENTITY:
      return kSoundErrorNotFound;
    case PA_ERR_INVALID:
      return kSoundErrorInvalidArg;
    case PA_ERR_TIMEOUT:
      return kSoundErrorTimeout;
    case PA_ERR_TOOLARGE:
      return kSoundErrorBufferTooLarge;
    case PA_ERR_KILLED:
      return kSoundErrorDeviceInvalidated;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_BADSTATE:
    case PA_ERR_PROTOCOL:
      return kSoundErrorServiceNotRunning;
    default:
      return kSoundErrorFail;
  }
}

namespace {

void OnOperationState(pa_operation* op, void* userdata) {
  const pa_operation_state_t state = pa_operation_get_state(op);
  if (state == PA_OPERATION_RUNNING) return;
  static_cast<Completion*>(userdata)->Finish(state == PA_OPERATION_CANCELLED);
}

void OnContextState(pa_context* context, void* userdata) {
  auto* core = static_cast<Core*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (!PA_CONTEXT_IS_GOOD(state) && core->announcedReady) {
    core->announcedReady = false;
    LogMessage("PulseAudio: connection to the sound server lost: %s",
               pa_strerror(pa_context_errno(context)));
    if (core->listener != nullptr)
      core->listener->OnSoundDeviceEvent(
          {SoundDeviceEventKind::kServerLost, SoundFlow::kRender, 0});
  }
  core->contextChanged.Notify();
}

void OnSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  if (eol != 0 || info == nullptr) return;
  auto* core = static_cast<Core*>(userdata);
  auto it = core->renderStreams.find(info->index);
  if (it != core->renderStreams.end()) it->second->OnServerVolumeLocked(info->volume);
}

void Announce(Core& core, SoundDeviceEventKind kind, unsigned facility, uint32_t index) {
  if (core.listener == nullptr) return;
  SoundDeviceEvent event;
  event.kind = kind;
  event.flow = facility == PA_SUBSCRIPTION_EVENT_SINK ? SoundFlow::kRender : SoundFlow::kCapture;
  event.index = index;
  core.listener->OnSoundDeviceEvent(event);
}

// Records what the device list shows of one sink or source; with `announce`,
// a difference from what was recorded before is announced: listed again (a
// jack plugged in) or renamed as an arrival, no longer listed as a removal.
template <class Info>
void RecordEndpoint(Core& core, unsigned facility, const Info& info, bool announce) {
  Core::EndpointState now;
  now.available =
      info.active_port == nullptr || info.active_port->available != PA_PORT_AVAILABLE_NO;
  now.description = info.description != nullptr ? info.description : "";
  auto [it, inserted] = core.endpointStates.try_emplace({facility, info.index}, now);
  if (inserted) return;
  const Core::EndpointState before = it->second;
  it->second = now;
  if (!announce || (before.available == now.available && before.description == now.description))
    return;
  LogMessage("PulseAudio: %s %u: %s", facility == PA_SUBSCRIPTION_EVENT_SINK ? "sink" : "source",
             info.index,
             before.available != now.available
                 ? (now.available ? "port available" : "port unavailable")
                 : "renamed");
  Announce(core, now.available ? SoundDeviceEventKind::kAdded : SoundDeviceEventKind::kRemoved,
           facility, info.index);
}

void OnSinkRecorded(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr)
    RecordEndpoint(*static_cast<Core*>(userdata), PA_SUBSCRIPTION_EVENT_SINK, *info, false);
}
void OnSourceRecorded(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr)
    RecordEndpoint(*static_cast<Core*>(userdata), PA_SUBSCRIPTION_EVENT_SOURCE, *info, false);
}
void OnSinkChanged(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr)
    RecordEndpoint(*static_cast<Core*>(userdata), PA_SUBSCRIPTION_EVENT_SINK, *info, true);
}
void OnSourceChanged(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr)
    RecordEndpoint(*static_cast<Core*>(userdata), PA_SUBSCRIPTION_EVENT_SOURCE, *info, true);
}

// Asks for one endpoint's state (loop thread, lock held); the answer comes
// to the recording callbacks above.
void QueryEndpointState(pa_context* context, Core* core, unsigned facility, uint32_t index,
                        bool announce) {
  pa_operation* op = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    op = pa_context_get_sink_info_by_index(context, index,
                                           announce ? OnSinkChanged : OnSinkRecorded, core);
  } else {
    op = pa_context_get_source_info_by_index(context, index,
                                             announce ? OnSourceChanged : OnSourceRecorded, core);
  }
  if (op != nullptr) pa_operation_unref(op);
}

// The endpoint that became the default of its flow: announced as arriving,
// so that whoever plays on "the default" starts again on it.
void OnNewDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr)
    Announce(*static_cast<Core*>(userdata), SoundDeviceEventKind::kAdded,
             PA_SUBSCRIPTION_EVENT_SINK, info->index);
}
void OnNewDefaultSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr)
    Announce(*static_cast<Core*>(userdata), SoundDeviceEventKind::kAdded,
             PA_SUBSCRIPTION_EVENT_SOURCE, info->index);
}

// Records the server's default sink and source; with `announce`, a new
// default is looked up and announced.
void RecordDefaults(pa_context* context, const pa_server_info* info, Core& core, bool announce) {
  if (info == nullptr) return;
  const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
  const std::string source = info->default_source_name != nullptr ? info->default_source_name : "";
  const bool sinkChanged = sink != core.defaultSink;
  const bool sourceChanged = source != core.defaultSource;
  core.defaultSink = sink;
  core.defaultSource = source;
  if (!announce) return;
  if (sinkChanged && !sink.empty()) {
    LogMessage("PulseAudio: the default sink is now '%s'", sink.c_str());
    if (pa_operation* op =
            pa_context_get_sink_info_by_name(context, sink.c_str(), OnNewDefaultSink, &core))
      pa_operation_unref(op);
  }
  if (sourceChanged && !source.empty()) {
    LogMessage("PulseAudio: the default source is now '%s'", source.c_str());
    if (pa_operation* op =
            pa_context_get_source_info_by_name(context, source.c_str(), OnNewDefaultSource, &core))
      pa_operation_unref(op);
  }
}
void OnServerRecorded(pa_context* context, const pa_server_info* info, void* userdata) {
  RecordDefaults(context, info, *static_cast<Core*>(userdata), false);
}
void OnServerChanged(pa_context* context, const pa_server_info* info, void* userdata) {
  RecordDefaults(context, info, *static_cast<Core*>(userdata), true);
}

void OnSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                    void* userdata) {
  auto* core = static_cast<Core*>(userdata);
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // The default sink or source may have changed.
    if (pa_operation* op = pa_context_get_server_info(context, OnServerChanged, core))
      pa_operation_unref(op);
    return;
  }
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    if (kind != PA_SUBSCRIPTION_EVENT_CHANGE || !core->renderStreams.contains(index)) return;
    // Another program (or our own set) changed a playback stream's volume.
    if (pa_operation* op = pa_context_get_sink_input_info(context, index, OnSinkInputInfo, core))
      pa_operation_unref(op);
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
  switch (kind) {
    case PA_SUBSCRIPTION_EVENT_NEW:
      QueryEndpointState(context, core, facility, index, false);
      Announce(*core, SoundDeviceEventKind::kAdded, facility, index);
      break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
      core->endpointStates.erase({facility, index});
      Announce(*core, SoundDeviceEventKind::kRemoved, facility, index);
      break;
    case PA_SUBSCRIPTION_EVENT_CHANGE:
      // A jack plugged or pulled is a change of the endpoint's port; so is
      // every volume change, which must not restart the audio.
      QueryEndpointState(context, core, facility, index, true);
      break;
    default:
      break;
  }
}

// Drops the context (lock held).
void ReleaseContextLocked(Core& core) {
  if (core.context == nullptr) return;
  pa_context_set_state_callback(core.context, nullptr, nullptr);
  pa_context_set_subscribe_callback(core.context, nullptr, nullptr);
  pa_context_disconnect(core.context);
  pa_context_unref(core.context);
  core.context = nullptr;
  core.announcedReady = false;
}

}  // namespace

void WatchOperationLocked(pa_operation* op, Completion& completion) {
  pa_operation_set_state_callback(op, OnOperationState, &completion);
  if (pa_operation_get_state(op) != PA_OPERATION_RUNNING)
    completion.Finish(pa_operation_get_state(op) == PA_OPERATION_CANCELLED);
}

int32_t AwaitOperation(Core& core, Completion& completion, pa_operation* op) {
  const bool finished = completion.Wait(DeadlineAfter(core.options.operationTimeoutMs));
  {
    MainloopLock lock(core.loop);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  if (!finished) return kSoundErrorTimeout;
  if (completion.cancelled) return kSoundErrorServiceNotRunning;
  if (!completion.ok) return FromPulseError(completion.error);
  return kSoundOk;
}

Core::Core(const PulseSoundSystem::Options& opts) : options(opts) {
  loop = pa_threaded_mainloop_new();
  if (loop == nullptr) LogMessage("PulseAudio: unable to create the main loop");
}

Core::~Core() {
  if (loop == nullptr) return;
  {
    MainloopLock lock(loop);
    ReleaseContextLocked(*this);
  }
  if (loopStarted) pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

bool Core::ContextReadyLocked() const {
  return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY;
}

bool Core::OnLoopThread() const {
  if (loop == nullptr || !pa_threaded_mainloop_in_thread(loop)) return false;
  LogMessage("PulseAudio: ERROR: sound system called from its own thread");
  return true;
}

int32_t Core::Connect() {
  if (loop == nullptr || OnLoopThread()) return kSoundErrorFail;
  std::lock_guard connectLock(connectMutex);
  if (!loopStarted) {
    if (pa_threaded_mainloop_start(loop) < 0) {
      LogMessage("PulseAudio: unable to start the main loop");
      return kSoundErrorFail;
    }
    loopStarted = true;
  }
  {
    MainloopLock lock(loop);
    if (ContextReadyLocked()) return kSoundOk;
    ReleaseContextLocked(*this);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), options.applicationName.c_str());
    if (context == nullptr) return kSoundErrorFail;
    pa_context_set_state_callback(context, OnContextState, this);
    pa_context_set_subscribe_callback(context, OnSubscription, this);
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      LogMessage("PulseAudio: unable to connect to the sound server: %s",
                 pa_strerror(pa_context_errno(context)));
      ReleaseContextLocked(*this);
      return kSoundErrorServiceNotRunning;
    }
  }
  const Deadline deadline = DeadlineAfter(options.operationTimeoutMs);
  for (;;) {
    const uint64_t epoch = contextChanged.Epoch();
    {
      MainloopLock lock(loop);
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        LogMessage("PulseAudio: unable to connect to the sound server: %s",
                   pa_strerror(pa_context_errno(context)));
        ReleaseContextLocked(*this);
        return kSoundErrorServiceNotRunning;
      }
    }
    if (!contextChanged.WaitChange(epoch, deadline)) {
      MainloopLock lock(loop);
      if (ContextReadyLocked()) break;
      LogMessage("PulseAudio: no answer from the sound server");
      ReleaseContextLocked(*this);
      return kSoundErrorTimeout;
    }
  }
  Completion subscribed;
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
      PA_SUBSCRIPTION_MASK_SERVER);
  const int32_t r = Run(subscribed, [&](pa_context* c) {
    return pa_context_subscribe(c, mask, OnContextSuccess, &subscribed);
  });
  if (r < 0) LogMessage("PulseAudio: device events unavailable: 0x%08x", static_cast<unsigned>(r));
  MainloopLock lock(loop);
  if (!ContextReadyLocked()) return kSoundErrorServiceNotRunning;
  // The state of every endpoint now, so that later changes can be told.
  endpointStates.clear();
  if (pa_operation* op = pa_context_get_sink_info_list(context, OnSinkRecorded, this))
    pa_operation_unref(op);
  if (pa_operation* op = pa_context_get_source_info_list(context, OnSourceRecorded, this))
    pa_operation_unref(op);
  if (pa_operation* op = pa_context_get_server_info(context, OnServerRecorded, this))
    pa_operation_unref(op);
  announcedReady = true;
  return kSoundOk;
}

}  // namespace cp::pulse

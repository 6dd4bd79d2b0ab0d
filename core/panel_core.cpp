#include "core/panel_core.h"

#include "audio/audio_graph.h"
#include "config/settings_store.h"
#include "core/audio_worker.h"
#include "runtime/log.h"
#include "session/dispatch/panel_commands.h"
#include "session/protocol/message_ids.h"
#include "session/update/update_messages.h"
#include "session/update/update_policy.h"

namespace cp {
namespace {

bool IsParameterless(uint32_t command) {
  switch (command) {
    case IDM_REBUILD_SELECTORS:
    case IDM_CONFIGURATION_CHANGED:
    case IDM_AUDIO_CHANGED:
    case IDM_REFRESH_INDICATION_COLOURS:
    case IDM_SHUTDOWN_REQUEST:
    case IDM_PARTY_LINE_MEMBERS:
    case IDM_REFRESH_USER_INTERFACE_SETTINGS:
      return true;
    default:
      return false;
  }
}

CoreEvent Event(CoreEventBody body) {
  return CoreEvent{0, std::move(body)};
}

UpdateEnvironment MakeUpdateEnvironment(CServerSession& session, CSettingsStore& store,
                                        const CoreParts& parts, IInstallerLauncher& launcher) {
  UpdateEnvironment env;
  env.setServerVersion = [&session](uint32_t word) {
    session.SetServerVersion(UnpackVersionWord(word));
  };
  env.publicKey = [&store] { return ReadUpdatePublicKey(store); };
  env.launcher = &launcher;
  env.restartCommandLine = parts.restartCommandLine;
  env.policy = parts.updatePolicy;
  return env;
}

}  // namespace

// The "panel window" of the session: every command it posts (connection
// thread, or the owner's thread for the device watcher) becomes an event in
// the inbox.
class CPanelCore::CommandSink final : public IPanelCommandSink {
 public:
  explicit CommandSink(CCoreEventQueue& inbox) : inbox_(inbox) {}
  void PostPanelCommand(uint32_t command, uint32_t parameter) override {
    inbox_.Push(EventFromPanelCommand(command, parameter));
  }

 private:
  CCoreEventQueue& inbox_;
};

// The update dialog's questions and progress as events; the question waits
// (on the login worker) for the owner's answer or the shutdown.
class CPanelCore::Prompt final : public IUpdatePrompt {
 public:
  Prompt(CCoreEventQueue& inbox, IUpdatePrompt* direct) : inbox_(inbox), direct_(direct) {}

  bool AskDownload(uint32_t version) override {
    if (direct_ != nullptr) return direct_->AskDownload(version);
    std::unique_lock<std::mutex> g(lock_);
    answered_ = false;
    inbox_.Push(Event(ev::UpdateQuestion{version}));
    changed_.wait(g, [this] { return answered_ || aborted_; });
    return answered_ && answer_ && !aborted_;
  }
  void DownloadStarting(uint32_t version, bool optional) override {
    if (direct_ != nullptr) direct_->DownloadStarting(version, optional);
    lastBlocks_ = UINT32_MAX;
    inbox_.Push(Event(ev::UpdateDownloadStarting{version, optional}));
  }
  void ShowProgress(const UpdateProgress& progress) override {
    if (direct_ != nullptr) direct_->ShowProgress(progress);
    // Called every tick of the wait: only changes are worth an event.
    if (progress.blocksReceived == lastBlocks_) return;
    lastBlocks_ = progress.blocksReceived;
    inbox_.Push(Event(
        ev::UpdateProgress{progress.blocksReceived, progress.totalBlocks, progress.componentName}));
  }
  void Answer(bool download) {
    std::lock_guard<std::mutex> g(lock_);
    answered_ = true;
    answer_ = download;
    changed_.notify_all();
  }
  void Abort() {
    std::lock_guard<std::mutex> g(lock_);
    aborted_ = true;
    changed_.notify_all();
  }

 private:
  CCoreEventQueue& inbox_;
  IUpdatePrompt* direct_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool answer_ = false;
  bool aborted_ = false;
  uint32_t lastBlocks_ = UINT32_MAX;  // login worker only
};

// What the session calls of the audio: the stop at logout goes through the
// audio worker; the statistics read is safe from the connection thread.
class CPanelCore::AudioForSession final : public ISessionAudio {
 public:
  AudioForSession(CSessionAudio& audio, CAudioWorker& worker) : audio_(audio), worker_(worker) {}
  void StopAudioCaptureAndPlayback() override {
    worker_.Call<bool>([](CSessionAudio& a) {
      a.StopAudioCaptureAndPlayback();
      return true;
    });
  }
  VoiceStatistics ReadVoiceStatistics() override { return audio_.ReadVoiceStatistics(); }

 private:
  CSessionAudio& audio_;
  CAudioWorker& worker_;
};

// What the main window's selector logic needs: requests go on the session
// queue, audio switches to the audio worker, window requests become events,
// the window's own commands come back on the owner's thread.
class CPanelCore::PanelServices final : public IPanelServices {
 public:
  explicit PanelServices(CPanelCore& core) : core_(core) {}
  void SendRequest(uint16_t id, uint32_t parameter, std::span<const uint8_t> payload,
                   bool byReference) override {
    MessageQueue& q = core_.session_.SessionQueue();
    const auto p16 = static_cast<uint16_t>(parameter);
    if (byReference) {
      q.PushReference(id, p16, payload.data(), payload.size());
    } else {
      q.PushCopy(id, p16, payload.data(), payload.size());
    }
  }
  bool IsCaptureGraphRunning() const override { return core_.audioRunning_; }
  bool IsCaptureStreamingEnabled() const override { return core_.captureOn_; }
  void EnableCaptureStreaming() override {
    core_.captureOn_ = true;
    core_.worker_->Post([](CSessionAudio& a) { a.EnableCaptureStreaming(); });
  }
  void DisableCaptureStreaming() override {
    core_.captureOn_ = false;
    core_.worker_->Post([](CSessionAudio& a) { a.DisableCaptureStreaming(); });
  }
  void SetSpeakerDim(bool dim) override {
    core_.worker_->Post([dim](CSessionAudio& a) {
      if (CAudioGraph* g = a.Graph()) g->SetSpeakerDimEnabled(dim);
    });
  }
  // No video player in this front-end.
  bool HasVideoSupport() const override { return false; }
  void StartVideoStream(int) override {}
  void StopVideoStream(int) override {}
  void ShowMicrophoneKey(bool on) override { core_.WindowRequest("microphone-key", on ? 1 : 0); }
  bool RestoreIfMinimised() override { return false; }
  bool IsAlwaysOnTop() const override { return false; }
  void BringToFront() override { core_.WindowRequest("bring-to-front", 0); }
  void LayOutKeys(int selectorsPerRow) override {
    core_.WindowRequest("lay-out-keys", selectorsPerRow);
  }
  bool IsKeyOnCurrentPage(int) const override { return true; }
  void BringKeyIntoView(int keyNumber) override {
    core_.WindowRequest("bring-key-into-view", keyNumber);
  }
  void RefreshFeatureKeys() override { core_.WindowRequest("refresh-feature-keys", 0); }
  void SetControlKeyLook(int keyNumber, int look) override {
    core_.WindowRequest("control-key-look", keyNumber, std::to_string(look));
  }
  void ShowMessage(std::string_view text) override {
    core_.WindowRequest("message", 0, std::string(text));
  }
  bool HasSplitWindow() const override { return false; }
  bool CreateSplitWindow() override { return false; }
  void DestroySplitWindow() override {}
  void PostToSplitWindow(uint32_t, uint32_t) override {}
  bool ShowSelectorAssignmentWindow() override { return false; }
  void CloseSelectorAssignmentWindow() override {}
  void PostCommand(uint32_t command, uint32_t parameter) override {
    core_.windowCommands_.emplace_back(command, parameter);
  }

 private:
  CPanelCore& core_;
};

CPanelCore::CPanelCore(const CoreParts& parts)
    : store_(*parts.store),
      sound_(*parts.sound),
      clock_(parts.clock ? *parts.clock : SystemClock::Instance()),
      parts_(parts),
      automaticLogin_(parts.automaticLogin),
      settings_(store_),
      records_(config_),
      session_(settings_, records_, clock_),
      context_(session_),
      dispatcher_(context_, config_, settings_, session_.SelectorSets(), parts.dataDirectory),
      update_(MakeUpdateEnvironment(session_, store_, parts,
                                    parts.launcher ? *parts.launcher : detachedLauncher_),
              clock_),
      prompt_(std::make_unique<Prompt>(inbox_, parts.prompt)),
      decision_(
          session_.Handler(), *prompt_,
          parts.updatePolicy ? *parts.updatePolicy : ProcessUpdatePolicy(),
          [this] {
            quitRequested_.store(true, std::memory_order_release);
            inbox_.Push(Event(ev::UpdateInstallerLaunched{}));
          },
          clock_),
      sink_(std::make_unique<CommandSink>(inbox_)),
      audio_(session_, store_, config_, sound_, clock_),
      watcher_(*sink_, clock_),
      panelSets_(session_.SelectorSets().restoreTalk, session_.SelectorSets().restoreListen) {
  services_ = std::make_unique<PanelServices>(*this);
  worker_ = std::make_unique<CAudioWorker>(audio_);
  sessionAudio_ = std::make_unique<AudioForSession>(audio_, *worker_);
  session_.SetAudio(sessionAudio_.get());
  session_.SetPanelModel(parts.panelModel, parts.hardwarePanel);
  if (parts.loginCompletionLimitMs != 0) {
    session_.SetLoginCompletionLimit(parts.loginCompletionLimitMs);
  }
  session_.SetDomainPasswordKey(ReadDomainPasswordKey(store_));
  session_.SetMessageDispatcher(&dispatcher_);
  session_.SetUpdateSubHandler(&update_);
  session_.SetUpdateUi(&decision_);
  dispatcher_.SetAssignmentListChanged(
      [this] { inbox_.Push(Event(ev::AssignmentListsChanged{})); });
  session_.SetPanelWindow(sink_.get());
  // Reaching the sound server may take its time-outs: on the worker.
  worker_->Post([this](CSessionAudio&) {
    const int32_t hr = sound_.Connect();
    if (hr == 0) {
      sound_.SetDeviceListener(&watcher_);
      return;
    }
    LogMessage("Unable to reach the sound server (0x%08x): running without audio",
               static_cast<unsigned>(hr));
    ev::AudioResult r;
    r.op = ev::AudioResult::kConnect;
    r.text = "no sound server: running without audio";
    PostAudioResult(r);
  });
}

CPanelCore::~CPanelCore() {
  Shutdown();
  sound_.SetDeviceListener(nullptr);
  session_.SetPanelWindow(nullptr);
  // The connection thread uses the dispatch and the update step until it ends.
  session_.Handler().CloseAndWait();
  worker_.reset();
  session_.SetAudio(nullptr);
}

void CPanelCore::Emit(CoreEvent event) {
  if (event.command != 0) {
    LogDetail(ConnectionLogTag, "Panel event %s (command %u)", CoreEventName(event), event.command);
  }
  out_.push_back(std::move(event));
}

void CPanelCore::Start() {
  if (started_) return;
  started_ = true;
  ReportState();
  OpenLoginDialog(true);
}

std::vector<CoreEvent> CPanelCore::Poll() {
  // Seen before the inbox is drained, so every command posted during the
  // attempt is handled before its outcome.
  const bool loginEnded = loginThread_.joinable() && loginDone_.load(std::memory_order_acquire);
  std::vector<uint32_t> refreshed;
  for (CoreEvent& e : inbox_.Drain()) HandleInbound(std::move(e), refreshed);
  if (loginEnded) FinishLogin();
  if (started_ && !shutDown_) {
    if (panelOpen_) {
      PanelTimers();
    } else {
      LoginDialogTimers();
    }
  }
  ReportState();
  std::vector<CoreEvent> out;
  out.swap(out_);
  return out;
}

void CPanelCore::HandleInbound(CoreEvent event, std::vector<uint32_t>& refreshed) {
  const uint32_t command = event.command;
  if (command == IDM_AUDIO_CHANGED && !shutDown_) {
    // A device change or the server's new audio options: restart the audio.
    if (panelOpen_) RestartAudio(true);
  }
  if (command != 0 && panelOpen_ && selectors_) RouteToSelectors(event);
  if (const auto* audio = std::get_if<ev::AudioResult>(&event.body)) {
    audioRunning_ = audio->running;
  }
  if (command != 0 && IsParameterless(command)) {
    if (!panelOpen_ && IsLoginRunning()) {
      heldRefreshes_.insert(command);
      return;
    }
    // Several of one kind in one batch say the same once.
    for (uint32_t seen : refreshed) {
      if (seen == command) return;
    }
    refreshed.push_back(command);
  }
  Emit(std::move(event));
}

void CPanelCore::ReportState() {
  const int32_t state = session_.State();
  // The attempt was reported as connecting when it began; until the login
  // worker's Login has got that far the session still shows the old state.
  if (IsLoginRunning() && state == stateBeforeLogin_) return;
  const std::string error = state == kSessionFailed || state == kSessionLoginRequested
                                ? session_.ErrorText()
                                : std::string();
  if (state == reportedState_ && error == reportedError_) return;
  reportedState_ = state;
  reportedError_ = error;
  Emit(Event(ev::SessionState{state, error}));
}

// ---------------------------------------------------------------------------
// Login dialog

void CPanelCore::OpenLoginDialog(bool first) {
  // As every login dialog does when it opens: no talk, listen or restore
  // state survives into the next login.
  session_.SelectorSets().ClearRestoreSets();
  panelSets_.talkLabels.Fill(false);
  panelSets_.listenLabels.Fill(false);
  talking_.clear();
  loginDue_ = std::make_unique<CLoopTimer>(clock_, kCoreTickMs);
  autoLogin_ = std::make_unique<CAutoLoginTimer>(clock_);
  Emit(Event(ev::LoginDialogOpened{}));
  if (first && automaticLogin_) AttemptLogin();
}

void CPanelCore::LoginDialogTimers() {
  if (IsLoginRunning()) return;  // the dialog's timers wait while Login runs
  if (loginDue_->Due() && session_.IsLoginDue()) AttemptLogin();
  if (!IsLoginRunning() && automaticLogin_ && autoLogin_->Poll(session_.State())) {
    session_.RequestLogin();
  }
}

void CPanelCore::AttemptLogin() {
  if (IsLoginRunning() || shutDown_) return;
  if (store_.GetServerIPAddress().empty()) {
    if (!noServerReported_) {
      Emit(Event(ev::LoginStatus{"no server configured (ServerIPAddress is empty)"}));
    }
    noServerReported_ = true;
    return;
  }
  if (store_.GetUseDomainAuthentication()) {
    // No domain controller to prove the logged-on user to on this platform.
    session_.SetErrorText("Failed to validate the login using Domain Authentication!");
    Emit(Event(ev::LoginStatus{"Failed to validate the login using Domain Authentication!"}));
    return;
  }
  const std::string name = store_.GetUserName(kCredentialChars);
  if (name.empty()) {
    Emit(Event(ev::LoginStatus{"Login Name required."}));
    return;
  }
  std::string password = store_.GetPassword(kCredentialChars);
  Emit(Event(ev::LoginStatus{"Attempting to connect to Stavrel..."}));
  stateBeforeLogin_ = session_.State();
  reportedState_ = kSessionConnecting;
  reportedError_.clear();
  Emit(Event(ev::SessionState{kSessionConnecting, {}}));
  loginDone_.store(false, std::memory_order_release);
  loginThread_ = std::thread([this, name, password]() mutable {
    const bool ok = session_.Login(name, password);
    password.assign(password.size(), '\0');
    loginSucceeded_.store(ok, std::memory_order_release);
    loginDone_.store(true, std::memory_order_release);
    inbox_.Wake();
  });
  password.assign(password.size(), '\0');
}

void CPanelCore::FinishLogin() {
  loginThread_.join();
  for (uint32_t command : heldRefreshes_) Emit(EventFromPanelCommand(command, 0));
  heldRefreshes_.clear();
  ReportState();
  if (loginSucceeded_.load(std::memory_order_acquire) && !shutDown_) OpenPanel();
}

void CPanelCore::AnswerUpdateQuestion(bool download) {
  prompt_->Answer(download);
}

// ---------------------------------------------------------------------------
// Panel

void CPanelCore::OpenPanel() {
  panelOpen_ = true;
  watchdog_ = std::make_unique<CLoopTimer>(clock_, kCoreTickMs);
  ev::PanelOpened opened;
  opened.clientNumber = session_.ClientNumber();
  opened.clientName = session_.ClientName();
  opened.selectors = config_.GetSelectorCount();
  opened.labels = config_.LabelCount();
  opened.serverVersion = VersionWordText(PackVersionWord(session_.ServerVersion()));
  Emit(Event(std::move(opened)));
  StartAudio();
  SelectorPanelEnvironment env{config_, panelSets_, *services_, clock_};
  env.ownClient = session_.ClientNumber();
  env.groupPtt = parts_.groupPtt;
  env.noCallNotification = parts_.noCallNotification;
  env.emptyPositionsAsBlank = IsVersionBelow(session_.ServerVersion(), 4, 0, 0, 125);
  selectors_ = std::make_unique<CSelectorPanel>(env);
  selectors_->RebuildSelectors();
  blink_ = std::make_unique<CLoopTimer>(clock_, kBlinkTickMs);
  RunWindowCommands();
  session_.EnableStatistics();
}

void CPanelCore::PanelTimers() {
  if (blink_->Due() && selectors_) selectors_->AdvanceBlink(kBlinkTickMs);
  if (selectors_) {
    selectors_->Modes().Tick();
    RunWindowCommands();
  }
  if (watchdog_->Due() && !session_.CheckConnection()) {
    panelOpen_ = false;
    selectors_.reset();
    windowCommands_.clear();
    Emit(Event(ev::PanelClosed{true}));
    ReportState();
    OpenLoginDialog(false);
    return;
  }
  watcher_.Poll();
}

void CPanelCore::PostAudioResult(ev::AudioResult result) {
  inbox_.Push(Event(std::move(result)));
}

void CPanelCore::StartAudio() {
  talking_.clear();
  captureOn_ = false;
  const int level = store_.GetAudioOutputVolume();
  worker_->Post([this, level](CSessionAudio& a) {
    ev::AudioResult r;
    r.op = ev::AudioResult::kStart;
    r.ok = a.StartAudioCaptureAndPlayback(false, true, true, false) >= 0;
    if (!r.ok) {
      LogMessage("Failed to Start Audio Capture and Playback");
      r.text = "failed to start";
    }
    if (a.HasGraph()) a.SetAudioOutputVolume(level);
    r.running = a.IsAudioStarted();
    r.outputLevel = a.OutputLevel();
    PostAudioResult(r);
  });
}

void CPanelCore::RestartAudio(bool startWhenMissing) {
  worker_->Post([this, startWhenMissing](CSessionAudio& a) {
    ev::AudioResult r;
    r.op = ev::AudioResult::kRestart;
    if (watcher_.TakeServerLost()) {
      // The sound server went away: connect again before the restart.
      if (sound_.Connect() == 0) sound_.SetDeviceListener(&watcher_);
    }
    if (!a.HasGraph()) {
      if (startWhenMissing && a.StartAudioCaptureAndPlayback(false, true, true, false) < 0) {
        r.text = "no audio";
      }
    } else {
      a.RestartAudio();
    }
    r.ok = a.HasGraph();
    if (!r.ok && r.text.empty()) r.text = "no audio";
    r.running = a.IsAudioStarted();
    r.outputLevel = a.OutputLevel();
    r.capture = a.IsCaptureStreaming();
    PostAudioResult(r);
  });
}

void CPanelCore::SetCapture(bool on) {
  worker_->Post([this, on](CSessionAudio& a) {
    if (on) {
      a.EnableCaptureStreaming();
    } else {
      a.DisableCaptureStreaming();
    }
    ev::AudioResult r;
    r.op = ev::AudioResult::kCapture;
    r.ok = a.HasGraph();
    if (!r.ok) r.text = "no audio";
    r.running = a.IsAudioStarted();
    r.capture = a.IsCaptureStreaming();
    r.outputLevel = a.OutputLevel();
    PostAudioResult(r);
  });
}

void CPanelCore::SetSpeaker(bool on) {
  worker_->Post([this, on](CSessionAudio& a) {
    ev::AudioResult r;
    r.op = ev::AudioResult::kSpeaker;
    r.ok = (on ? a.ConnectSpeaker() : a.DisconnectSpeaker()) >= 0;
    if (!r.ok) r.text = "unavailable";
    r.speaker = on;
    r.running = a.IsAudioStarted();
    r.capture = a.IsCaptureStreaming();
    r.outputLevel = a.OutputLevel();
    PostAudioResult(r);
  });
}

void CPanelCore::SetOutputVolume(int level) {
  store_.SetAudioOutputVolume(level);
  worker_->Post([this, level](CSessionAudio& a) {
    a.SetAudioOutputVolume(level);
    ev::AudioResult r;
    r.op = ev::AudioResult::kVolume;
    r.ok = true;
    r.running = a.IsAudioStarted();
    r.capture = a.IsCaptureStreaming();
    r.outputLevel = a.OutputLevel();
    PostAudioResult(r);
  });
}

VoiceStatistics CPanelCore::AudioCounters() {
  return worker_->Call<VoiceStatistics>([](CSessionAudio& a) { return a.PeekVoiceCounters(); });
}

// Talk switches the microphone on; the last talk going off switches it off.
void CPanelCore::TrackTalk(const PanelRequest& request) {
  if (request.payload.size() < 2) return;
  const uint16_t label = static_cast<uint16_t>(request.payload[0] | (request.payload[1] << 8));
  if (request.identifier == SELECTOR_TALK_ON) {
    talking_.insert(label);
    if (!captureOn_) {
      captureOn_ = true;
      worker_->Post([](CSessionAudio& a) {
        if (!a.IsCaptureStreaming()) a.EnableCaptureStreaming();
      });
    }
  } else if (request.identifier == SELECTOR_TALK_OFF) {
    if (talking_.erase(label) != 0 && talking_.empty()) {
      captureOn_ = false;
      worker_->Post([](CSessionAudio& a) { a.DisableCaptureStreaming(); });
    }
  }
}

bool CPanelCore::SendRequest(const PanelRequest& request) {
  if (panelOpen_) TrackTalk(request);
  return SendPanelRequest(session_.SessionQueue(), request);
}

void CPanelCore::WindowRequest(std::string what, int value, std::string text) {
  Emit(Event(ev::WindowRequest{std::move(what), value, std::move(text)}));
}

void CPanelCore::RouteToSelectors(const CoreEvent& event) {
  if (event.command == IDM_PARTY_LINE_MEMBERS) {
    const std::vector<uint8_t> response = session_.SelectorSets().membership.Snapshot();
    selectors_->OnPartyLineMembers(response);
  } else {
    selectors_->HandleCommand(event.command, event.parameter);
  }
  RunWindowCommands();
}

void CPanelCore::RunWindowCommands() {
  // A command may post further ones; a bound keeps a loop from running away.
  for (int n = 0; n < 10000 && !windowCommands_.empty() && selectors_; ++n) {
    const auto [command, parameter] = windowCommands_.front();
    windowCommands_.pop_front();
    if (!selectors_->HandleCommand(command, parameter)) {
      LogDetail(ConnectionLogTag, "Window command %u not handled by the selector logic", command);
    }
  }
}

bool CPanelCore::PressSelector(int i, int zone) {
  if (!selectors_ || i < selectors_->FirstSelector() || i >= selectors_->EndSelector() ||
      !selectors_->Key(i).exists) {
    return false;
  }
  if (zone < 0) {
    selectors_->PressKeyWithoutPoint(i);
  } else {
    selectors_->PressKeyInZone(i, zone);
  }
  RunWindowCommands();
  return true;
}

bool CPanelCore::ReleaseSelector(int i) {
  if (!selectors_ || i < selectors_->FirstSelector() || i >= selectors_->EndSelector() ||
      !selectors_->Key(i).exists) {
    return false;
  }
  selectors_->ReleaseKey(i, true);
  RunWindowCommands();
  return true;
}

bool CPanelCore::SelectorCommand(uint32_t command, uint32_t parameter) {
  if (!selectors_) return false;
  const bool handled = selectors_->HandleCommand(command, parameter);
  RunWindowCommands();
  return handled;
}

bool CPanelCore::HotKey(uint8_t code, bool down, HotKeyModifiers modifiers) {
  if (!selectors_) return false;
  const HotKeyTable::Outcome o = panelSets_.hotKeys.OnKeyEvent(code, down, modifiers);
  if (o.command != 0) windowCommands_.emplace_back(o.command, static_cast<uint32_t>(o.selector));
  RunWindowCommands();
  return o.consumed;
}

// ---------------------------------------------------------------------------

void CPanelCore::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (loginThread_.joinable()) {
    session_.AbortLogin();
    prompt_->Abort();
    loginThread_.join();
    loginDone_.store(false);
  }
  heldRefreshes_.clear();
  if (session_.State() == kSessionLoggedIn) session_.Logout();
  panelOpen_ = false;
  selectors_.reset();
  windowCommands_.clear();
  ReportState();
}

}  // namespace cp

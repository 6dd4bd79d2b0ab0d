#include "core/panel_core.h"

#include <algorithm>

#include "audio/audio_graph.h"
#include "config/settings_store.h"
#include "core/audio_control.h"
#include "core/audio_worker.h"
#include "core/key_looks.h"
#include "core/login_cycle.h"
#include "panel/logic/scheme_tables.h"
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

// The headless panel's page: kHeadlessPageRows rows of unit keys.
constexpr PixelSize kHeadlessCell{100, 100};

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

// One panel window as the core keeps it: its selector keys and their
// logic, its window logic, the commands they posted to it, its pages.
struct CPanelCore::View {
  View(CPanelCore& core, int index);
  ~View();
  // The panel ended: keys, logic and pages go; the geometry stays with the
  // window.
  void Clear() {
    window.reset();
    selectors.reset();
    commands.clear();
    layout = SelectorLayoutOutput{};
    hovered = -1;
    looks.Forget();
  }
  int index;
  std::unique_ptr<PanelServices> services;
  std::unique_ptr<WindowHost> host;
  std::unique_ptr<CSelectorPanel> selectors;
  std::unique_ptr<PanelWindowLogic> window;
  std::deque<Command> commands;
  // Pages: the window's geometry (or none: the headless rows).
  std::optional<std::pair<SelectorArea, PixelSize>> geometry;
  SelectorLayoutOutput layout;
  int hovered = -1;
  // The look of each key as the window was last told it.
  CKeyLookTracker looks;
};

// What a window's selector logic needs: requests go on the session queue,
// audio switches to the audio worker, window requests become events for
// that window, the window's own commands come back on the owner's thread.
// The microphone and the speaker dimming belong to the panel, not to one
// window: a window whose last talk ends leaves them on while the other
// window still talks.
class CPanelCore::PanelServices final : public IPanelServices {
 public:
  PanelServices(CPanelCore& core, View& view) : core_(core), view_(view) {}
  // Always a copy: the selector logic's payloads (the selector and client
  // option records among them) are built for the call and gone when the
  // connection thread frames them, so a queue entry by reference would be
  // read after it was freed.
  void SendRequest(uint16_t id, uint32_t parameter, std::span<const uint8_t> payload,
                   bool /*byReference*/) override {
    core_.session_.SessionQueue().PushCopy(id, static_cast<uint16_t>(parameter), payload.data(),
                                           payload.size());
  }
  bool IsCaptureGraphRunning() const override { return core_.audioControl_->Running(); }
  bool IsCaptureStreamingEnabled() const override { return core_.audioControl_->MicrophoneOn(); }
  void EnableCaptureStreaming() override { core_.audioControl_->SetMicrophone(true); }
  void DisableCaptureStreaming() override {
    const View* other = core_.OtherView(view_);
    if (other && other->selectors && other->selectors->ActiveTalkCount() > 0) {
      ShowMicrophoneKey(true);
      return;
    }
    core_.audioControl_->SetMicrophone(false);
  }
  void SetSpeakerDim(bool dim) override {
    const View* other = core_.OtherView(view_);
    if (other && other->selectors && other->selectors->DimmingTalkCount() > 0) dim = true;
    core_.audioControl_->SetSpeakerDim(dim);
  }
  // No video player in this front-end.
  bool HasVideoSupport() const override { return false; }
  void StartVideoStream(int) override {}
  void StopVideoStream(int) override {}
  // The microphone key is the main window's.
  void ShowMicrophoneKey(bool on) override {
    if (core_.main_->window) core_.main_->window->ShowMicrophoneState(on);
    core_.Request(req::MicrophoneKey{on});
  }
  bool RestoreIfMinimised() override {
    if (!view_.window || view_.window->ShowState() != WindowShowState::kMinimised) return false;
    view_.window->OnSystemCommand(window_commands::SC_RESTORE, 0);
    return true;
  }
  bool IsAlwaysOnTop() const override { return view_.window && view_.window->AlwaysOnTop(); }
  void BringToFront() override { Request(req::BringToFront{}); }
  void LayOutKeys(int selectorsPerRow) override {
    core_.selectorsPerRow_ = std::max(1, selectorsPerRow);
    core_.Relayout(view_);
    Request(req::LayOutKeys{selectorsPerRow});
    core_.RefreshFeatureKeys(view_);
  }
  bool IsKeyOnCurrentPage(int keyNumber) const override {
    const int i = SelectorIndexOfKey(keyNumber);
    return i >= 0 && static_cast<size_t>(i) < view_.layout.keys.size() &&
           view_.layout.keys[static_cast<size_t>(i)].onPage;
  }
  void BringKeyIntoView(int keyNumber) override {
    const int before = view_.layout.page;
    core_.Relayout(view_, SelectorIndexOfKey(keyNumber));
    Request(req::BringKeyIntoView{SelectorIndexOfKey(keyNumber)});
    if (view_.layout.page != before) {
      Request(req::Page{view_.layout.page});
      core_.RefreshFeatureKeys(view_);
    }
  }
  void RefreshFeatureKeys() override {
    core_.RefreshFeatureKeys(view_);
    Request(req::RefreshFeatureKeys{});
  }
  void SetControlKeyLook(int keyNumber, int look) override {
    if (view_.window) view_.window->SetControlKeyLook(keyNumber, look);
    Request(req::ControlKeyLook{keyNumber, look});
  }
  void ShowMessage(std::string_view text) override { Request(req::Message{std::string(text)}); }
  // The main window's split-screen window.
  bool HasSplitWindow() const override {
    return view_.index == kMainWindow && core_.split_ != nullptr;
  }
  bool CreateSplitWindow() override {
    return view_.index == kMainWindow && core_.CreateSplitWindow();
  }
  void DestroySplitWindow() override {
    if (view_.index == kMainWindow) core_.DestroySplitWindow();
  }
  void PostToSplitWindow(const Command& command) override {
    if (view_.index == kMainWindow && core_.split_) {
      core_.split_->commands.push_back(command);
    }
  }
  // The front-end shows the labels to choose from; the choice comes back
  // through CPanelCore::NewSelector.
  bool ShowSelectorAssignmentWindow() override {
    core_.ShowDialog(dlg::Assignment{true}, view_.index);
    return true;
  }
  void CloseSelectorAssignmentWindow() override {
    core_.ShowDialog(dlg::Assignment{false}, view_.index);
  }
  void PostCommand(const Command& command) override { view_.commands.push_back(command); }

 private:
  void Request(WindowRequestBody body) { core_.Request(std::move(body), view_.index); }
  CPanelCore& core_;
  View& view_;
};

// What the window logic asks of its window: the parts the core runs itself
// (its command queue, the end of the panel, blinking, selector volume,
// dialling) stay here; the window manager's parts become window requests
// for the front-end.
class CPanelCore::WindowHost final : public IWindowHost {
 public:
  WindowHost(CPanelCore& core, View& view) : core_(core), view_(view) {}
  void SetTopmost(bool on) override { Request(req::Topmost{on}); }
  void SetCaption(bool shown) override { Request(req::Caption{shown}); }
  void ApplyRegion(WindowRegion region) override { Request(req::Region{static_cast<int>(region)}); }
  void ShowControlKeys(bool shown) override { Request(req::ControlKeys{shown}); }
  void SetShowState(WindowShowState state) override {
    Request(req::ShowState{static_cast<int>(state)});
  }
  // A full-screen window covers the desktop's panels by itself.
  bool HideTaskbar() override { return false; }
  void ShowTaskbar() override {}
  void ShowStatusStrip(bool shown) override { Request(req::StatusStrip{shown}); }
  // The parameter travels as text (a control key's mark, 2684395520, says the
  // key already shows its new look); hand both back to SystemCommand.
  void PostSystemCommand(uint32_t command, uint32_t parameter) override {
    Request(req::SystemCommand{command, parameter});
  }
  void PostCommand(const Command& command) override { view_.commands.push_back(command); }
  // The main window closes: the program ends. The split-screen window lives
  // as long as the selector record names a split point: it stays.
  void DestroyWindow() override {
    if (view_.index != kMainWindow) {
      LogMessage("The split-screen window stays while the selectors name a split point");
      return;
    }
    core_.endPanel_ = true;
    core_.closeRequested_ = true;
  }
  void EndPanel(PanelEnd) override { core_.endPanel_ = true; }
  // The question is shown without waiting for it (no loop inside the
  // core's step): a yes comes back as the dialog's answer and shuts down
  // then.
  bool AskYesNo(const std::string& text, const std::string& title) override {
    core_.ShowDialog(dlg::ShutdownQuestion{text, title}, view_.index);
    return false;
  }
  void Beep() override { Request(req::Beep{}); }
  void DebugOutput(const std::string& text) override { LogMessage("%s", text.c_str()); }
  void ControlKeysChanged(bool layoutBottomBar) override {
    Request(req::ControlKeysChanged{layoutBottomBar});
  }
  void RunConfigurationDialog(int dialogResource) override {
    core_.ShowDialog(dlg::Configuration{dialogResource}, view_.index);
  }
  void OpenStatistics() override {
    core_.statisticsOpen_ = true;
    core_.ShowDialog(dlg::Statistics{dlg::Statistics::kOpen}, view_.index);
  }
  bool StatisticsVisible() override { return core_.statisticsOpen_; }
  void RefreshStatistics() override {
    core_.ShowDialog(dlg::Statistics{dlg::Statistics::kRefresh}, view_.index);
  }
  void CloseSecondaryWindows() override {
    core_.statisticsOpen_ = false;
    core_.ShowDialog(dlg::Statistics{dlg::Statistics::kClose}, view_.index);
    core_.ShowDialog(dlg::Assignment{false}, view_.index);
    core_.ShowDialog(dlg::DialPad{}, view_.index);
  }
  void Shutdown() override {
    core_.quitRequested_.store(true, std::memory_order_release);
    Request(req::Shutdown{});
  }
  void SelectorVolumeStep(int selectorKey, int step) override {
    if (!view_.selectors || !IsSelectorKey(selectorKey)) return;
    view_.selectors->SetHoveredSelector(SelectorIndexOfKey(selectorKey));
    view_.selectors->SelectorVolumeStep(step);
  }
  // The keys whose phase changed are among those the next look check
  // finds changed.
  void BlinkTick(uint32_t elapsedMs) override {
    if (view_.selectors) (void)view_.selectors->AdvanceBlink(elapsedMs);
  }
  void OpenDialPad(int dialogResource, int selectorKey, const std::string& digits) override {
    core_.ShowDialog(dlg::DialPad{true, SelectorIndexOfKey(selectorKey), dialogResource, digits},
                     view_.index);
  }
  void CloseDialPad() override { core_.ShowDialog(dlg::DialPad{}, view_.index); }
  void Dial(int selectorKey, const std::string& digits) override {
    if (view_.selectors && IsSelectorKey(selectorKey)) {
      view_.selectors->Dial(SelectorIndexOfKey(selectorKey), digits);
    }
  }
  // The editing modes keep their own timers (CEditingModes::Tick).
  void TimerFired(int) override {}

 private:
  void Request(WindowRequestBody body) { core_.Request(std::move(body), view_.index); }
  CPanelCore& core_;
  View& view_;
};

// The audio as the window logic sees it: the state of the last audio
// result, and every change handed to the audio worker (its result comes
// back as an event and refreshes the keys).
class CPanelCore::WindowAudio final : public IPanelAudio {
 public:
  explicit WindowAudio(CPanelCore& core) : core_(core) {}
  bool StartAudioCaptureAndPlayback() override {
    Control().Start();
    return true;
  }
  bool GraphExists() const override { return Control().State().graph; }
  bool IsCaptureCreated() const override { return Control().State().captureCreated; }
  bool IsCaptureStreaming() const override { return Control().MicrophoneOn(); }
  void EnableCaptureStreaming() override { Control().SetMicrophone(true); }
  void DisableCaptureStreaming() override { Control().SetMicrophone(false); }
  bool IsSpeakerAvailable() const override { return Control().State().speakerAvailable; }
  bool IsHeadsetOutputFound() const override { return Control().State().headsetOutputFound; }
  bool IsSpeakerConnected() const override { return Control().State().speakerConnected; }
  void ConnectSpeaker() override { Control().SetSpeaker(true); }
  void DisconnectSpeaker() override { Control().SetSpeaker(false); }
  void SetAudioOutputVolume(int32_t hundredthsDb) override {
    Control().SetOutputVolume(hundredthsDb);
  }
  void RestartAudio() override { Control().Restart(true); }
  int AudioPath() const override { return Control().State().audioPath; }
  void SetAudioPath(int path) override { Control().SetAudioPath(path); }
  int InputDevicesPresent() const override { return Control().State().inputDevicesPresent; }

 private:
  CAudioControl& Control() const { return *core_.audioControl_; }
  CPanelCore& core_;
};

// The session as the window logic sees it. Voice activity is reported by
// the audio worker as it happens, so the window's timer has nothing to do.
class CPanelCore::WindowSession final : public IPanelSessionLink {
 public:
  explicit WindowSession(CPanelCore& core) : core_(core) {}
  // While the panel is open it counts as logged in, so the watchdog asks
  // the connection even after the session has left that state.
  bool IsLoggedIn() const override { return core_.panelOpen_; }
  bool CheckConnection() override { return core_.session_.CheckConnection(); }
  void ReportVoiceActivity() override {}

 private:
  CPanelCore& core_;
};

CPanelCore::View::View(CPanelCore& core, int i)
    : index(i),
      services(std::make_unique<PanelServices>(core, *this)),
      host(std::make_unique<WindowHost>(core, *this)) {}

CPanelCore::View::~View() = default;

CPanelCore::CPanelCore(const CoreParts& parts)
    : store_(*parts.store),
      sound_(*parts.sound),
      clock_(parts.clock ? *parts.clock : SystemClock::Instance()),
      parts_(parts),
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
  main_ = std::make_unique<View>(*this, kMainWindow);
  windowAudio_ = std::make_unique<WindowAudio>(*this);
  windowSession_ = std::make_unique<WindowSession>(*this);
  login_ = std::make_unique<CLoginCycle>(
      session_, store_, clock_, parts.automaticLogin,
      CLoginCycle::Hooks{[this](CoreEvent e) { Emit(std::move(e)); }, [this] { inbox_.Wake(); }});
  worker_ = std::make_unique<CAudioWorker>(audio_);
  audioControl_ = std::make_unique<CAudioControl>(
      *worker_, store_, sound_, watcher_,
      [this](ev::AudioResult result) { PostAudioResult(std::move(result)); });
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
  // An event of a call outside Poll (an input of the front-end) waits for
  // the next Poll: the descriptor says it is there.
  if (!polling_) inbox_.Wake();
}

void CPanelCore::Start() {
  if (started_) return;
  started_ = true;
  ReportState();
  OpenLoginDialog(true);
}

std::vector<CoreEvent> CPanelCore::Poll() {
  polling_ = true;
  // Seen before the inbox is drained, so every command posted during the
  // attempt is handled before its outcome.
  const bool loginEnded = login_->Ended();
  std::vector<uint32_t> refreshed;
  for (CoreEvent& e : inbox_.Drain()) HandleInbound(std::move(e), refreshed);
  if (loginEnded) FinishLogin();
  if (started_ && !shutDown_) {
    if (panelOpen_) {
      PanelTimers();
    } else {
      login_->Timers();
    }
  }
  PublishKeyLooks();
  ReportState();
  polling_ = false;
  std::vector<CoreEvent> out;
  out.swap(out_);
  return out;
}

void CPanelCore::PublishKeyLooks() {
  for (int w : {kMainWindow, kSplitWindow}) {
    View* v = ViewOf(w);
    if (!v) continue;
    std::vector<int> changed = v->looks.Changed(
        std::span<const PanelKey>(&v->selectors->Key(0), static_cast<size_t>(kMaxSelectors)));
    EmitKeysChanged(std::move(changed), w);
  }
}

void CPanelCore::HandleInbound(CoreEvent event, std::vector<uint32_t>& refreshed) {
  const uint32_t command = event.command;
  if (command == IDM_AUDIO_CHANGED && !shutDown_ && panelOpen_) {
    // A device change or the server's new audio options: restart the audio
    // (the window refreshes its audio keys when the result comes).
    if (main_->window) {
      RunWindowCommand(*main_, cmd::AudioChanged{});
    } else {
      RestartAudio(true);
    }
  } else if (command != 0 && panelOpen_ && main_->selectors) {
    // New user-interface settings may name other images (or a file asked
    // for has arrived): decided again before the windows reload them.
    if (command == IDM_REFRESH_USER_INTERFACE_SETTINGS) DecideServerImages();
    RouteToSelectors(event);
  }
  if (const auto* answered = std::get_if<ev::DialogAnswered>(&event.body)) {
    TakeDialogAnswer(*answered);
    return;
  }
  if (const auto* audio = std::get_if<ev::AudioResult>(&event.body)) {
    audioControl_->TakeResult(*audio);
    if (audio->op != ev::AudioResult::kConnect) {
      if (main_->window) main_->window->OnAudioStateChanged();
      // Talks forced on before the audio ran (restored at login, locked on
      // by their flags) found no capture to switch on: they do now.
      if (audio->op == ev::AudioResult::kStart && audio->running) MicrophoneFollowsTalk();
    }
  }
  if (command != 0 && IsParameterless(command)) {
    if (!panelOpen_ && login_->Hold(command)) return;
    // Several of one kind in one batch say the same once.
    for (uint32_t seen : refreshed) {
      if (seen == command) return;
    }
    refreshed.push_back(command);
  }
  Emit(std::move(event));
}

void CPanelCore::ReportState() {
  login_->ReportState();
}

// ---------------------------------------------------------------------------
// Login dialog

void CPanelCore::OpenLoginDialog(bool first) {
  // As every login dialog does when it opens: no talk, listen or restore
  // state survives into the next login.
  session_.SelectorSets().ClearRestoreSets();
  panelSets_.talkLabels.Fill(false);
  panelSets_.listenLabels.Fill(false);
  audioControl_->Forget();
  login_->OpenDialog(first);
}

void CPanelCore::FinishLogin() {
  if (login_->Finish() && !shutDown_) OpenPanel();
}

void CPanelCore::AnswerUpdateQuestion(bool download) {
  prompt_->Answer(download);
}

// ---------------------------------------------------------------------------
// Panel

void CPanelCore::StartView(View& view) {
  WindowOptions options = parts_.windowOptions;
  options.split = view.index == kSplitWindow;
  options.groupPtt = parts_.groupPtt;
  view.window = std::make_unique<PanelWindowLogic>(options, store_, clock_, *view.host,
                                                   *windowAudio_, *windowSession_);
  view.window->BeginStart();
  SelectorPanelEnvironment env{config_, panelSets_, *view.services, clock_};
  env.ownClient = session_.ClientNumber();
  env.splitWindow = options.split;
  env.groupPtt = parts_.groupPtt;
  env.noCallNotification = parts_.noCallNotification;
  env.emptyPositionsAsBlank = IsVersionBelow(session_.ServerVersion(), 4, 0, 0, 125);
  view.selectors = std::make_unique<CSelectorPanel>(env);
  view.looks.Forget();
  view.selectors->RebuildSelectors();
  // The main window starts the audio and its timers (blink, connection
  // watchdog); the split-screen window only its blink.
  view.window->FinishStart();
}

void CPanelCore::OpenPanel() {
  panelOpen_ = true;
  endPanel_ = false;
  statisticsOpen_ = false;
  audioControl_->Forget();
  ev::PanelOpened opened;
  opened.clientNumber = session_.ClientNumber();
  opened.clientName = session_.ClientName();
  opened.selectors = config_.GetSelectorCount();
  opened.labels = config_.LabelCount();
  opened.serverVersion = VersionWordText(PackVersionWord(session_.ServerVersion()));
  Emit(Event(std::move(opened)));
  DecideServerImages();
  StartView(*main_);
  RunWindowCommands();
  session_.EnableStatistics();
}

void CPanelCore::DecideServerImages() {
  const UserInterfaceSettings settings = config_.GetUserInterfaceSettings();
  const int scale = SchemeScale(store_.GetGraphicScheme());
  for (int slot : {kImageSelectorArea, kImageKeyBackground, kImageLogo}) {
    ServerImageDecision d = DecideServerImage(slot, settings.GetImageFile(slot),
                                              parts_.dataDirectory, scale, &AppDataFileChecksum);
    if (d.action == ServerImageDecision::Action::kRequestFile) {
      // Missing or not the server's version: asked for; the image shown
      // stays until the file arrives (and the settings are refreshed).
      session_.SessionQueue().PushCopy(USER_INTERFACE_FILE_REQUEST, 0, d.requestPayload.data(),
                                       d.requestPayload.size());
      d.action =
          serverImages_[static_cast<size_t>(slot)].action == ServerImageDecision::Action::kLoadFile
              ? ServerImageDecision::Action::kLoadFile
              : ServerImageDecision::Action::kBuiltIn;
      if (d.action == ServerImageDecision::Action::kLoadFile) {
        d.path = serverImages_[static_cast<size_t>(slot)].path;
      }
    }
    if (d.action != ServerImageDecision::Action::kKeepCurrent) {
      serverImages_[static_cast<size_t>(slot)] = std::move(d);
    }
  }
}

bool CPanelCore::CreateSplitWindow() {
  if (split_) return true;
  // The front-end opens the window first, so the window's own requests
  // that follow find it.
  Request(req::SplitWindow{true});
  split_ = std::make_unique<View>(*this, kSplitWindow);
  StartView(*split_);
  LogMessage("Split-screen window opened for selectors %d to %d",
             split_->selectors->FirstSelector(), split_->selectors->EndSelector() - 1);
  return true;
}

void CPanelCore::DestroySplitWindow() {
  if (!split_) return;
  split_->window->End();
  split_.reset();
  Request(req::SplitWindow{false});
}

CPanelCore::View* CPanelCore::ViewOf(int window) const {
  if (window == kMainWindow) return main_->selectors ? main_.get() : nullptr;
  if (window == kSplitWindow) return split_.get();
  return nullptr;
}

CPanelCore::View* CPanelCore::OtherView(const View& view) const {
  return ViewOf(view.index == kMainWindow ? kSplitWindow : kMainWindow);
}

CPanelCore::View* CPanelCore::ViewOfSelector(int i) const {
  for (View* v : {main_.get(), split_.get()}) {
    if (v && v->selectors && i >= v->selectors->FirstSelector() &&
        i < v->selectors->EndSelector() && v->selectors->Key(i).exists) {
      return v;
    }
  }
  return nullptr;
}

const CSelectorPanel* CPanelCore::Selectors(int window) const {
  const View* v = ViewOf(window);
  return v ? v->selectors.get() : nullptr;
}

const PanelWindowLogic* CPanelCore::Window(int window) const {
  const View* v = ViewOf(window);
  return v ? v->window.get() : nullptr;
}

const SelectorLayoutOutput& CPanelCore::CurrentLayout(int window) const {
  static const SelectorLayoutOutput kNone;
  const View* v = ViewOf(window);
  return v ? v->layout : kNone;
}

void CPanelCore::PanelTimers() {
  for (int w : {kMainWindow, kSplitWindow}) {
    // Looked up again after each step: a command may close the split-screen
    // window.
    if (View* v = ViewOf(w)) v->selectors->Modes().Tick();
    RunWindowCommands();
    if (View* v = ViewOf(w)) v->window->Tick();
    RunWindowCommands();
  }
  if (endPanel_) {
    ClosePanel();
    return;
  }
  watcher_.Poll();
}

void CPanelCore::ClosePanel() {
  endPanel_ = false;
  // The watchdog found the connection gone (the session has logged out and
  // asks for a new login), or the operator logged out.
  const bool connectionLost = session_.State() != kSessionLoggedIn;
  DestroySplitWindow();
  if (main_->window) main_->window->End();
  if (!connectionLost) session_.Logout();
  panelOpen_ = false;
  main_->Clear();
  Emit(Event(ev::PanelClosed{connectionLost}));
  ReportState();
  if (closeRequested_) {
    quitRequested_.store(true, std::memory_order_release);
    Request(req::Closed{});
    return;
  }
  OpenLoginDialog(false);
}

void CPanelCore::Relayout(View& view, std::optional<int> bringIntoView) {
  if (!view.selectors) return;
  std::vector<SelectorKeyInput> inputs(static_cast<size_t>(kMaxSelectors));
  const PixelSize cell = view.geometry ? view.geometry->second : kHeadlessCell;
  for (int i = 0; i < kMaxSelectors; ++i) {
    inputs[static_cast<size_t>(i)] = LayoutInputOf(view.selectors->Key(i), cell);
  }
  SelectorArea area;
  if (view.geometry) {
    area = view.geometry->first;
  } else {
    area.rect = KeyRect{0, 0, selectorsPerRow_ * cell.width + 2 * kSelectorAreaInset,
                        kHeadlessPageRows * cell.height + 2 * kSelectorAreaInset};
  }
  view.layout = LayoutSelectors(inputs, area, view.layout.page, bringIntoView);
  for (int i = 0; i < kMaxSelectors; ++i) {
    PanelKey& k = view.selectors->Key(i);
    const SelectorKeyOutput& o = view.layout.keys[static_cast<size_t>(i)];
    k.rect = o.rect;
    k.zoneRects = o.zones;
    k.onPage = o.onPage;
  }
}

void CPanelCore::RefreshFeatureKeys(View& view) {
  if (!view.window) return;
  view.window->RefreshFeatureKeys(config_.GetClientOptions(session_.ClientNumber()),
                                  session_.ServerVersion(), view.layout.hasNextPage,
                                  view.layout.notFirstPage);
}

void CPanelCore::EmitKeysChanged(std::vector<int> keys, int window) {
  if (!keys.empty()) Emit(Event(ev::KeysChanged{std::move(keys), window}));
}

void CPanelCore::SetSelectorGeometry(const SelectorArea& area, PixelSize cell, int window) {
  View* v = ViewOf(window);
  // The main window's geometry outlives its panels (it is the same window).
  if (!v && window == kMainWindow) v = main_.get();
  if (!v) return;
  v->geometry = std::make_pair(area, cell);
  const bool hadNext = v->layout.hasNextPage;
  const bool notFirst = v->layout.notFirstPage;
  Relayout(*v);
  if (hadNext != v->layout.hasNextPage || notFirst != v->layout.notFirstPage) {
    RefreshFeatureKeys(*v);
  }
}

bool CPanelCore::TurnPage(int delta, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const int target = v->layout.page + delta;
  if (target < 0 || target >= static_cast<int>(v->layout.pages.starts.size())) return false;
  v->layout.page = target;
  Relayout(*v);
  Request(req::Page{v->layout.page}, v->index);
  RefreshFeatureKeys(*v);
  return true;
}

void CPanelCore::PostAudioResult(ev::AudioResult result) {
  inbox_.Push(Event(std::move(result)));
}

void CPanelCore::RestartAudio(bool startWhenMissing) {
  audioControl_->Restart(startWhenMissing);
}

void CPanelCore::SetCapture(bool on) {
  audioControl_->SetMicrophone(on);
}

void CPanelCore::SetSpeaker(bool on) {
  audioControl_->SetSpeaker(on);
}

void CPanelCore::SetOutputVolume(int level) {
  audioControl_->SetOutputVolume(level);
}

// One snapshot of the engines' counters, taken on the caller's thread: the
// session audio's engine lock keeps the graph from going away meanwhile, and
// the counters themselves are atomic.
VoiceStatistics CPanelCore::AudioCounters() {
  return audio_.PeekVoiceCounters();
}

void CPanelCore::MicrophoneFollowsTalk() {
  int talking = 0;
  for (int w : {kMainWindow, kSplitWindow}) {
    if (const View* v = ViewOf(w)) talking += v->selectors->ActiveTalkCount();
  }
  if (talking == 0 || audioControl_->MicrophoneOn()) return;
  LogMessage("%d selectors in talk as the audio starts: microphone on", talking);
  main_->services->EnableCaptureStreaming();
  main_->services->ShowMicrophoneKey(true);
}

// Talk switches the microphone on; the last talk going off switches it off.
void CPanelCore::TrackTalk(const PanelRequest& request) {
  if (request.payload.size() < 2) return;
  const uint16_t label = static_cast<uint16_t>(request.payload[0] | (request.payload[1] << 8));
  if (request.identifier == SELECTOR_TALK_ON) audioControl_->TalkOn(label);
  if (request.identifier == SELECTOR_TALK_OFF) audioControl_->TalkOff(label);
}

bool CPanelCore::SetSelectorsPerRow(int perRow) {
  if (!panelOpen_ || !main_->selectors || perRow < kMinimumColumns || perRow > kMaxSelectors) {
    return false;
  }
  SelectorConfiguration record = config_.GetSelectorConfigurationRecord();
  if (record.GetSelectorsPerRow() == perRow) return false;
  record.SetSelectorsPerRow(perRow);
  config_.StoreSelectorConfiguration(record.Bytes());
  selectorsPerRow_ = perRow;
  return SendRequest(
      PanelRequest{CONFIGURATION_DATA_CLIENT_SELECTORS, 0, config_.GetSelectorConfiguration()});
}

bool CPanelCore::SendRequest(const PanelRequest& request) {
  if (panelOpen_) TrackTalk(request);
  return SendPanelRequest(session_.SessionQueue(), request);
}

void CPanelCore::Request(WindowRequestBody body, int window) {
  Emit(Event(ev::WindowRequest{std::move(body), window}));
}

void CPanelCore::ShowDialog(const DialogRequest& request, int window) {
  if (parts_.dialogs != nullptr) {
    parts_.dialogs->ShowDialog(request, window);
    return;
  }
  // Nobody to show it: the answers a front-end without dialogs gives.
  const WindowRequestText d = DescribeDialog(request);
  LogMessage("No dialogs in this front-end: %s %d", d.what, d.value);
  if (std::holds_alternative<dlg::Configuration>(request)) {
    AnswerDialog(answer::ConfigurationClosed{false}, window);
  } else if (std::holds_alternative<dlg::ShutdownQuestion>(request)) {
    AnswerDialog(answer::ShutdownQuestion{false}, window);
  } else if (const auto* a = std::get_if<dlg::Assignment>(&request); a != nullptr && a->shown) {
    AnswerDialog(answer::AssignmentCancelled{}, window);
  } else if (const auto* p = std::get_if<dlg::DialPad>(&request); p != nullptr && p->shown) {
    AnswerDialog(answer::DialPadClosed{}, window);
  }
}

void CPanelCore::AnswerDialog(DialogAnswer answer, int window) {
  CoreEvent event;
  auto& answered = event.body.emplace<ev::DialogAnswered>();
  answered.answer = std::move(answer);
  answered.window = window;
  inbox_.Push(std::move(event));
}

void CPanelCore::TakeDialogAnswer(const ev::DialogAnswered& answered) {
  View* v = ViewOf(answered.window);
  if (!panelOpen_ || v == nullptr) return;
  const int window = answered.window;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, answer::ConfigurationClosed>) {
          v->window->OnConfigurationDialogClosed(a.changed);
        } else if constexpr (std::is_same_v<A, answer::StatisticsClosed>) {
          statisticsOpen_ = false;
        } else if constexpr (std::is_same_v<A, answer::NewSelector>) {
          NewSelector(a.label, a.mode, window);
        } else if constexpr (std::is_same_v<A, answer::AssignmentCancelled>) {
          // The assignment window's cancel ends the mode, as its key does.
          const PanelMode mode = v->selectors->Modes().Mode();
          if (mode == PanelMode::kAssignPick || mode == PanelMode::kAssignPlace) {
            WindowCommand(window_commands::IDM_ASSIGNMENT_MODE, 0, window);
          }
        } else if constexpr (std::is_same_v<A, answer::Dial>) {
          v->window->OnDial(a.digits);
        } else if constexpr (std::is_same_v<A, answer::DialPadClosed>) {
          v->window->OnDialPadClosed();
        } else if constexpr (std::is_same_v<A, answer::ShutdownQuestion>) {
          if (a.yes) v->host->Shutdown();
        }
      },
      answered.answer);
  Settle();
}

// The session's panel commands: those of the selector logic go to the main
// window's; the others are the window's (the audio change, run above) or
// the front-end's, which acts on the event itself.
void CPanelCore::RouteToSelectors(const CoreEvent& event) {
  std::optional<Command> command = ParseCommand(event.command, event.parameter);
  if (command && OwnerOf(*command, parts_.groupPtt) == CommandOwner::kSelectors) {
    if (auto* members = std::get_if<cmd::PartyLineMembers>(&*command)) {
      members->response = session_.SelectorSets().membership.Snapshot();
    }
    main_->selectors->HandleCommand(*command);
  }
  RunWindowCommands();
}

void CPanelCore::RunWindowCommands() {
  // A command may post further ones; a bound keeps a loop from running away.
  for (int n = 0; n < 10000; ++n) {
    View* v = nullptr;
    for (int w : {kMainWindow, kSplitWindow}) {
      View* candidate = ViewOf(w);
      if (candidate && !candidate->commands.empty()) {
        v = candidate;
        break;
      }
    }
    if (!v) break;
    Command command = std::move(v->commands.front());
    v->commands.pop_front();
    RunWindowCommand(*v, std::move(command));
  }
  PublishKeyLooks();
}

void CPanelCore::RunWindowCommand(View& view, Command command) {
  switch (OwnerOf(command, parts_.groupPtt)) {
    case CommandOwner::kWindow:
      if (view.window) view.window->OnCommand(command);
      return;
    case CommandOwner::kSelectors:
      if (view.selectors) view.selectors->HandleCommand(command);
      return;
    case CommandOwner::kPaging:
      TurnPage(std::get<cmd::TurnPage>(command).direction, view.index);
      return;
    case CommandOwner::kFrontEnd:
      // Reloading colours and images is the front-end's, on the session's
      // event; asked for in a window's queue it has nothing to do here.
      LogDetail(ConnectionLogTag, "%s is the front-end's: not run in the window",
                CommandName(command));
      return;
  }
}

// Runs what a call of the window logic posted; ends the panel when it asked.
void CPanelCore::Settle() {
  RunWindowCommands();
  if (endPanel_) ClosePanel();
}

bool CPanelCore::WindowCommand(uint32_t command, uint32_t parameter, int window) {
  if (!panelOpen_ || !ViewOf(window)) return false;
  std::optional<Command> parsed = ParseCommand(command, parameter);
  return parsed && RunCommand(std::move(*parsed), window);
}

bool CPanelCore::RunCommand(Command command, int window) {
  View* v = ViewOf(window);
  if (!panelOpen_ || !v) return false;
  v->commands.push_back(std::move(command));
  Settle();
  return true;
}

bool CPanelCore::SystemCommand(uint32_t command, uint32_t parameter, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const bool taken = v->window->OnSystemCommand(command, parameter);
  Settle();
  return taken;
}

void CPanelCore::ControlKeyClicked(int key, int window) {
  View* v = ViewOf(window);
  if (!v || key < 0 || key >= kControlKeyCount) return;
  const ControlKeyState k = v->window->ControlKeys()[static_cast<size_t>(key)];
  if (!k.Shown() || k.disabled || k.command == 0) return;
  if (key == control_key::kKeyMaximise) {
    // The two-look key switches its look and command in the window logic.
    v->window->OnControlKeyClicked(key);
  } else {
    // The editing-mode, page and other keys whose commands belong to the
    // selector logic or the pages take the way every command takes.
    if (std::optional<Command> c = ParseCommand(k.command, window_commands::kKeyParameterMarker)) {
      v->commands.push_back(std::move(*c));
    }
  }
  Settle();
}

bool CPanelCore::ControlKeyPressed(int key, int window) {
  View* v = ViewOf(window);
  if (!v || key < 0 || key >= kControlKeyCount) return false;
  const bool taken = v->window->OnControlKeyPressed(key);
  Settle();
  return taken;
}

bool CPanelCore::ControlKeyReleased(int key, int window) {
  View* v = ViewOf(window);
  if (!v || key < 0 || key >= kControlKeyCount) return false;
  const bool taken = v->window->OnControlKeyReleased(key);
  Settle();
  return taken;
}

void CPanelCore::VolumeSlider(int percent) {
  WindowCommand(window_commands::IDM_VOLUME_SLIDER,
                static_cast<uint32_t>(std::clamp(percent, 0, 100)));
}

bool CPanelCore::KeyDown(int virtualKey, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const bool consumed = v->window->OnKeyDown(virtualKey, v->hovered);
  Settle();
  return consumed;
}

bool CPanelCore::Char(int character, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const bool consumed = v->window->OnChar(character, v->hovered);
  Settle();
  return consumed;
}

void CPanelCore::SetHoveredKey(int key, int window) {
  View* v = ViewOf(window);
  if (!v) return;
  v->hovered = key >= 0 && key < kKeyCount ? key : -1;
  const bool selector = IsSelectorKey(v->hovered);
  if (selector) v->selectors->SetHoveredSelector(SelectorIndexOfKey(v->hovered));
  const bool disabled = selector && v->selectors->Key(SelectorIndexOfKey(v->hovered)).disabled;
  v->window->OnTouchPointer(v->hovered, disabled,
                            config_.GetClientOptions(session_.ClientNumber()));
}

bool CPanelCore::NewSelector(int label, int selectorMode, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const PanelMode mode = v->selectors->Modes().Mode();
  if (mode != PanelMode::kAssignPick && mode != PanelMode::kAssignPlace) return false;
  v->selectors->Modes().NewSelector(label, selectorMode);
  RunWindowCommands();
  return true;
}

void CPanelCore::BackgroundClick(int y, int boundary, int window) {
  View* v = ViewOf(window);
  if (!v) return;
  v->selectors->Modes().BackgroundClick(y, boundary);
  RunWindowCommands();
}

std::vector<MenuItem> CPanelCore::PanelMenu(int window) const {
  const View* v = ViewOf(window);
  return v ? v->window->PanelMenu() : std::vector<MenuItem>{};
}

std::vector<MenuItem> CPanelCore::SelectorMenu(int selectorIndex) {
  View* v = ViewOfSelector(selectorIndex);
  if (!v) return {};
  const PanelKey& k = v->selectors->Key(selectorIndex);
  SelectorMenuInput in;
  in.keyDisabled = k.disabled;
  const int label = k.assignment.LabelId();
  if (const std::optional<LabelInfo> info = config_.GetLabelInfo(label)) {
    in.labelType = info->Type();
    in.system = info->System();
    in.kind = info->Kind();
    in.clientType = info->ClientType();
    in.clientLoginDisabled = config_.IsLabelLoginDisabled(label);
  }
  in.mayControlClientLogins =
      config_.GetClientOptions(session_.ClientNumber()).mayControlClientLogins();
  v->hovered = SelectorKeyNumber(selectorIndex);
  v->selectors->SetHoveredSelector(selectorIndex);
  return v->window->OnRightButton(v->hovered, in);
}

bool CPanelCore::PressSelector(int i, int zone) {
  View* v = ViewOfSelector(i);
  if (!v) return false;
  if (zone < 0) {
    v->selectors->PressKeyWithoutPoint(i);
  } else {
    v->selectors->PressKeyInZone(i, zone);
  }
  RunWindowCommands();
  return true;
}

bool CPanelCore::ReleaseSelector(int i, bool inside) {
  View* v = ViewOfSelector(i);
  if (!v) return false;
  v->selectors->ReleaseKey(i, inside);
  RunWindowCommands();
  return true;
}

bool CPanelCore::SelectorCommand(uint32_t command, uint32_t parameter) {
  if (!main_->selectors) return false;
  const std::optional<Command> parsed = ParseCommand(command, parameter);
  if (!parsed || OwnerOf(*parsed, parts_.groupPtt) != CommandOwner::kSelectors) {
    RunWindowCommands();
    return false;
  }
  const bool handled = main_->selectors->HandleCommand(*parsed);
  RunWindowCommands();
  return handled;
}

// The hot keys are the main window's: its logic passes those of the
// split-screen window's selectors on to that window.
bool CPanelCore::HotKey(uint8_t code, bool down, HotKeyModifiers modifiers) {
  if (!main_->selectors) return false;
  const HotKeyTable::Outcome o = panelSets_.hotKeys.OnKeyEvent(code, down, modifiers);
  if (o.command != 0) {
    // The table speaks in numbers; its selector is bounded by the parse.
    if (std::optional<Command> c = ParseCommand(o.command, static_cast<uint32_t>(o.selector))) {
      main_->commands.push_back(std::move(*c));
    }
  }
  RunWindowCommands();
  return o.consumed;
}

std::vector<std::pair<uint8_t, int>> CPanelCore::RegisteredHotKeys() const {
  std::vector<std::pair<uint8_t, int>> keys;
  if (!main_->selectors || !panelSets_.hotKeys.AnyRegistered()) return keys;
  for (int code = 1; code < HotKeyTable::kCodes; ++code) {
    for (int combination = 0; combination < HotKeyTable::kCombinations; ++combination) {
      if (panelSets_.hotKeys.Lookup(static_cast<uint8_t>(code), combination) >= 0) {
        keys.emplace_back(static_cast<uint8_t>(code), combination);
      }
    }
  }
  return keys;
}

// ---------------------------------------------------------------------------

void CPanelCore::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  login_->Abort([this] { prompt_->Abort(); });
  DestroySplitWindow();
  if (main_->window) main_->window->End();
  if (session_.State() == kSessionLoggedIn) session_.Logout();
  panelOpen_ = false;
  main_->Clear();
  ReportState();
}

}  // namespace cp

/*
 * Turns what the session, the audio worker, the login worker and the dialogs report into one
 * ordered stream of events for the front-end, and carries the front-end's input the other way.
 * What is pushed from elsewhere lands in inbox_; Poll drains it on the owner's thread, lets
 * HandleInbound act on each event and returns what Emit gathered in out_. The core alternates
 * between a login dialog, driven by login_, and an open panel, driven by windows_, with panelOpen_
 * telling which of the two gets the timers and the commands. Start opens the first dialog, a
 * successful login opens the panel, and closing the panel leads back to a dialog unless the
 * operator asked to quit. Shutdown ends whichever is active and is final.
 */
#include "core/panel_core.h"

#include <algorithm>

#include "audio/audio_graph.h"
#include "config/product_names.h"
#include "config/settings_store.h"
#include "core/audio_control.h"
#include "core/audio_worker.h"
#include "core/computer_shutdown.h"
#include "core/key_looks.h"
#include "core/login_cycle.h"
#include "core/panel_core_parts.h"
#include "core/panel_windows.h"
#include "core/server_images.h"
#include "core/update_prompt.h"
#include "core/video_service.h"
#include "runtime/log.h"
#include "session/dispatch/panel_commands.h"
#include "session/protocol/message_ids.h"
#include "session/update/update_messages.h"
#include "session/update/update_policy.h"

namespace cp {
namespace {

// The commands that say nothing more when repeated: HandleInbound may hold them during a login and
// emits each kind once per batch. A command that carries a parameter must not be listed, because a
// held one is emitted again with parameter 0.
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

// Command 0 marks an event with no panel command behind it, so HandleInbound passes it by the
// command branches and Emit does not log it.
CoreEvent Event(CoreEventBody body) {
  return CoreEvent{0, std::move(body)};
}

// The callbacks keep references to the session and the store, and the launcher is kept by address,
// so all three must outlive the environment.
UpdateEnvironment MakeUpdateEnvironment(CServerSession& session, CSettingsStore& store,
                                        const CoreParts& parts, IInstallerLauncher& launcher) {
  UpdateEnvironment env;
  env.setServerVersion = [&session](uint32_t word) {
    session.SetServerVersion(UnpackVersionWord(word));
  };
  // Reads the key from the store at each call, so a key changed in the settings counts without a
  // new core.
  env.publicKey = [&store] { return ReadUpdatePublicKey(store); };
  env.launcher = &launcher;
  env.restartCommandLine = parts.restartCommandLine;
  env.policy = parts.updatePolicy;
  return env;
}

}  // namespace

// The store and the sound server must be given, as both are dereferenced unchecked. A missing
// clock falls back to the system's, a missing launcher to the core's own and a missing update
// policy to the process-wide one. The parts built in the body depend on each other in the order
// written: the windows, for example, take the audio control and the window session by reference.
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
      prompt_(std::make_unique<CUpdatePromptEvents>(inbox_, parts.prompt)),
      decision_(
          session_.Handler(), *prompt_,
          parts.updatePolicy ? *parts.updatePolicy : ProcessUpdatePolicy(),
          [this] {
            // The flag is set before the event is pushed, so whoever handles the event already
            // finds the quit requested.
            quitRequested_.store(true, std::memory_order_release);
            inbox_.Push(Event(ev::UpdateInstallerLaunched{}));
          },
          clock_),
      sink_(std::make_unique<CommandSink>(inbox_)),
      audio_(session_, store_, config_, sound_, clock_),
      watcher_(*sink_, clock_),
      panelSets_(session_.SelectorSets().restoreTalk, session_.SelectorSets().restoreListen),
      serverImages_(parts.dataDirectory) {
  windowSession_ = std::make_unique<WindowSession>(*this);
  // The two hooks differ in thread: publishing ends in Emit and belongs to the owner's thread,
  // while the login worker calls the wake hook, which therefore only touches the inbox.
  login_ = std::make_unique<CLoginCycle>(
      session_, store_, clock_, parts.automaticLogin,
      CLoginCycle::Hooks{[this](CoreEvent e) { Emit(std::move(e)); }, [this] { inbox_.Wake(); }},
      parts.domainAuthenticator.get());
  worker_ = std::make_unique<CAudioWorker>(audio_);
  audioControl_ = std::make_unique<CAudioControl>(
      *worker_, store_, sound_, watcher_,
      [this](ev::AudioResult result) { PostAudioResult(std::move(result)); });
  audioControl_->SetDeviceListener(&deviceTap_);
  windowAudio_ = std::make_unique<CWindowAudio>(*audioControl_);
  windows_ = std::make_unique<CPanelWindows>(
      PanelWindowsParts{config_, session_, store_, clock_, parts_, panelSets_, *audioControl_,
                        *windowAudio_, *windowSession_, [this](CoreEvent e) { Emit(std::move(e)); },
                        [this](const DialogRequest& d, int window) { ShowDialog(d, window); },
                        [this] { ShutdownComputer(); }});
  sessionAudio_ = std::make_unique<AudioForSession>(audio_, *worker_);
  session_.SetAudio(sessionAudio_.get());
  session_.SetPanelModel(parts.panelModel, parts.hardwarePanel);
  // Zero means no limit was given and leaves the session's own in force.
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
  computer_ = std::make_unique<CComputerShutdown>(parts_.power.get(), parts.hardwarePanel,
                                                  [this] { inbox_.Wake(); });
  // Reaching the sound server may take its time-outs: on the worker.
  worker_->Post([this](CSessionAudio&) {
    // A result of 0 means connected. The device listener is attached only then; on a failure the
    // core carries on and just reports it.
    const int32_t hr = sound_.Connect();
    if (hr == 0) {
      sound_.SetDeviceListener(&deviceTap_);
      deviceTap_.Bump();
      return;
    }
    LogMessage("Unable to reach the sound server (0x%08x): running without audio",
               static_cast<unsigned>(hr));
    // Sent as a kConnect result, which HandleInbound hands to the audio control and the front-end
    // but not to the windows.
    ev::AudioResult r;
    r.op = ev::AudioResult::kConnect;
    r.text = "no sound server: running without audio";
    PostAudioResult(r);
  });
}

// The order matters. Shutdown logs out while all parts still exist, then the listener and the
// panel window are detached so that nothing new is reported into a core that is going away. The
// connection thread has to end before worker_ is destroyed, because the audio object given to the
// session was built on that worker.
CPanelCore::~CPanelCore() {
  Shutdown();
  computer_.reset();
  sound_.SetDeviceListener(nullptr);
  session_.SetPanelWindow(nullptr);
  // The connection thread uses the dispatch and the update step until it ends.
  session_.Handler().CloseAndWait();
  worker_.reset();
  session_.SetAudio(nullptr);
}

// For the owner's thread only: out_ is a plain vector without a lock. Other threads hand their
// events to inbox_, as PostAudioResult does.
void CPanelCore::Emit(CoreEvent event) {
  if (event.command != 0) {
    LogDetail(ConnectionLogTag, "Panel event %s (command %u)", CoreEventName(event), event.command);
  }
  out_.push_back(std::move(event));
  // An event of a call outside Poll (an input of the front-end) waits for
  // the next Poll: the descriptor says it is there.
  if (!polling_) inbox_.Wake();
}

// A second call does nothing. The state is reported before the dialog opens, so the front-end
// knows the session's state before it hears of the dialog or, with automatic login, of a
// connection attempt.
void CPanelCore::Start() {
  if (started_) return;
  started_ = true;
  ReportState();
  OpenLoginDialog(true);
}

std::vector<CoreEvent> CPanelCore::Poll() {
  // Whatever is emitted from here on leaves with this call's return value, so Emit need not wake
  // the loop for it.
  polling_ = true;
  // Seen before the inbox is drained, so every command posted during the
  // attempt is handled before its outcome.
  const bool loginEnded = login_->Ended();
  // The system's shutdown ends the desktop session: asked as its end is.
  if (computer_->TakeAnnouncedShutdown() && !shutDown_) (void)QueryEndSession();
  // Lives for one batch: a command emitted in this poll may be emitted again in the next.
  std::vector<uint32_t> refreshed;
  for (CoreEvent& e : inbox_.Drain()) HandleInbound(std::move(e), refreshed);
  // Uses the answer taken before the drain. If the worker finishes during the drain, the outcome
  // waits for the next poll, which the worker's wake brings about, and commands posted in between
  // are handled first.
  if (loginEnded) FinishLogin();
  if (started_ && !shutDown_) {
    if (panelOpen_) {
      PanelTimers();
    } else {
      login_->Timers();
    }
  }
  // Comes after the events and timers, so that one comparison covers all they changed, and before
  // the state report.
  windows_->PublishKeyLooks();
  ReportState();
  polling_ = false;
  std::vector<CoreEvent> out;
  // The swap hands over the gathered events and leaves out_ empty for the next round.
  out.swap(out_);
  return out;
}

// Lets the core's own parts act on an event before the front-end sees it. Dialog answers are used
// up here and return early; the rest reaches Emit unless it is held or a repeat. AfterWindowStep
// may close the panel halfway through, which is why panelOpen_ is read afresh at each step.
void CPanelCore::HandleInbound(CoreEvent event, std::vector<uint32_t>& refreshed) {
  const uint32_t command = event.command;
  if (command == IDM_AUDIO_CHANGED && !shutDown_ && panelOpen_) {
    // A device change or the server's new audio options: restart the audio
    // (the window refreshes its audio keys when the result comes).
    windows_->AudioChanged();
    AfterWindowStep();
  } else if (command != 0 && panelOpen_ && windows_->Selectors(kMainWindow) != nullptr) {
    // New user-interface settings may name other images (or a file asked
    // for has arrived): decided again before the windows reload them.
    if (command == IDM_REFRESH_USER_INTERFACE_SETTINGS) {
      serverImages_.Decide(config_, store_, session_.SessionQueue());
    }
    windows_->ServerCommand(event);
    AfterWindowStep();
  }
  // The update's question and progress are dialogs of the login; the event
  // goes out as well (logs, the control socket).
  if (const auto* q = std::get_if<ev::UpdateQuestion>(&event.body)) {
    ShowDialog(dlg::UpdateQuestion{q->version}, kMainWindow);
  } else if (const auto* p = std::get_if<ev::UpdateProgress>(&event.body)) {
    ShowDialog(
        dlg::UpdateProgress{p->blocksReceived, p->totalBlocks, p->component, p->bytesReceived,
                            p->totalBytes, p->componentBytes, p->finished, p->failure, p->download},
        kMainWindow);
  }
  if (const auto* answered = std::get_if<ev::DialogAnswered>(&event.body)) {
    if (std::holds_alternative<answer::ShutdownQuestion>(answered->answer)) {
      // Told for a yes and a no alike, and with or without a panel, before the answer itself is
      // acted on.
      computer_->QuestionAnswered();
    }
    // Update answers belong to the prompt that waits for them, not to a window, so they are taken
    // out before the panel's windows could see them.
    if (const auto* update = std::get_if<answer::UpdateQuestion>(&answered->answer)) {
      prompt_->Answer(update->download);
      return;
    }
    if (std::holds_alternative<answer::UpdateCancel>(answered->answer)) {
      prompt_->Cancel();
      return;
    }
    if (panelOpen_) {
      windows_->TakeDialogAnswer(*answered);
      AfterWindowStep();
    } else if (const auto* shutdown = std::get_if<answer::ShutdownQuestion>(&answered->answer)) {
      // The login dialog's question.
      if (shutdown->yes) ShutdownComputer();
    }
    return;
  }
  if (const auto* audio = std::get_if<ev::AudioResult>(&event.body)) {
    // The audio control takes the result first, even with no panel open, so the windows refresh
    // their keys from its new state.
    audioControl_->TakeResult(*audio);
    if (audio->op != ev::AudioResult::kConnect && panelOpen_) {
      windows_->AudioStateChanged(*audio);
    }
  }
  if (command != 0 && IsParameterless(command)) {
    // Hold refuses when no login is running, and the command then goes out at once. Held commands
    // sit in a set, so repeats collapse and they come out in ascending order of their numbers, not
    // in order of arrival.
    if (!panelOpen_ && login_->Hold(command)) return;
    // Several of one kind in one batch say the same once.
    for (uint32_t seen : refreshed) {
      // Only the emission is dropped. With a panel open, three IDM_CONFIGURATION_CHANGED in one
      // batch reach the windows three times but the front-end once. A linear search will do, as
      // IsParameterless knows just seven commands.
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
  // Comes last because the first dialog may start a login before this returns, and that login must
  // find the old talk and listen state cleared.
  login_->OpenDialog(first);
}

void CPanelCore::FinishLogin() {
  // Finish stands first in the condition because it must run whatever follows: it joins the worker
  // and releases the held commands. After a failed login the dialog stays open and its timers
  // decide on a retry.
  if (login_->Finish() && !shutDown_) OpenPanel();
}

// ---------------------------------------------------------------------------
// Panel

void CPanelCore::OpenPanel() {
  // Set first, so that anything the steps below trigger already finds the panel open. PanelOpened
  // is emitted ahead of windows_->Open(), so the front-end hears of the panel before any request
  // from its windows, and the server's images are decided before the windows need them.
  panelOpen_ = true;
  audioControl_->Forget();
  ev::PanelOpened opened;
  opened.clientNumber = session_.ClientNumber();
  opened.clientName = session_.ClientName();
  opened.selectors = config_.GetSelectorCount();
  opened.labels = config_.LabelCount();
  opened.serverVersion = VersionWordText(PackVersionWord(session_.ServerVersion()));
  Emit(Event(std::move(opened)));
  serverImages_.Decide(config_, store_, session_.SessionQueue());
  windows_->Open();
  session_.EnableStatistics();
}

void CPanelCore::PanelTimers() {
  windows_->Timers();
  // The windows' timers can themselves ask for the end, for instance when the connection is found
  // gone. The panel is then closed at once and the watcher is not polled for it.
  if (windows_->EndRequested()) {
    ClosePanel();
    return;
  }
  watcher_.Poll();
}

void CPanelCore::AfterWindowStep() {
  // An earlier step may have closed the panel already; without this check ClosePanel could run for
  // a panel that is gone.
  if (!panelOpen_) return;
  // Once per step of the front-end's: the windows hear which keys look
  // different now (a poll tells them at its end).
  windows_->PublishKeyLooks();
  if (windows_->EndRequested()) ClosePanel();
}

void CPanelCore::ClosePanel() {
  // The watchdog found the connection gone (the session has logged out and
  // asks for a new login), or the operator logged out.
  const bool connectionLost = session_.State() != kSessionLoggedIn;
  // Read, like connectionLost, before the windows close and the session logs out, as those steps
  // may change both answers.
  const bool close = windows_->CloseRequested();
  windows_->Close();
  // The main window is gone: so are its video streams.
  if (parts_.video) parts_.video->StopAllVideo();
  // After a lost connection the session has logged out by itself, so only a panel ended by the
  // operator needs this.
  if (!connectionLost) session_.Logout();
  panelOpen_ = false;
  Emit(Event(ev::PanelClosed{connectionLost}));
  ReportState();
  if (close) {
    // Closing the program ends here: no new login dialog opens, and the front-end is told by the
    // flag and by the request.
    quitRequested_.store(true, std::memory_order_release);
    Request(req::Closed{});
    return;
  }
  // Not the first dialog, so automatic login does not start at once but waits for the dialog's
  // timers.
  OpenLoginDialog(false);
}

// Called on the audio worker too, for the failed connection, hence the way through the inbox and
// not straight to Emit.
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

// Talk switches the microphone on; the last talk going off switches it off.
void CPanelCore::TrackTalk(const PanelRequest& request) {
  // The label is in the first two payload bytes, low byte first: 0x34, 0x12 gives 0x1234, or 4660.
  // A shorter payload names no label and leaves the microphone alone.
  if (request.payload.size() < 2) return;
  const uint16_t label = static_cast<uint16_t>(request.payload[0] | (request.payload[1] << 8));
  if (request.identifier == SELECTOR_TALK_ON) audioControl_->TalkOn(label);
  if (request.identifier == SELECTOR_TALK_OFF) audioControl_->TalkOff(label);
}

bool CPanelCore::SendRequest(const PanelRequest& request) {
  // The microphone follows talk only while a panel is open, and is switched before the request is
  // queued. The request itself is sent either way, and the result tells only about the sending.
  if (panelOpen_) TrackTalk(request);
  return SendPanelRequest(session_.SessionQueue(), request);
}

void CPanelCore::Request(WindowRequestBody body, int window) {
  Emit(Event(ev::WindowRequest{std::move(body), window}));
}

// Without a dialog service the core answers in the operator's place, and always with the choice
// that changes nothing: no shutdown, no download, no new configuration. Assignment and dial pad
// requests are answered only when they would show the dialog, not when they hide it; other kinds
// are just logged.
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
  } else if (std::holds_alternative<dlg::UpdateQuestion>(request)) {
    AnswerDialog(answer::UpdateQuestion{false}, window);
  } else if (const auto* a = std::get_if<dlg::Assignment>(&request); a != nullptr && a->shown) {
    AnswerDialog(answer::AssignmentCancelled{}, window);
  } else if (const auto* p = std::get_if<dlg::DialPad>(&request); p != nullptr && p->shown) {
    AnswerDialog(answer::DialPadClosed{}, window);
  }
}

// Queues the answer instead of acting on it, so that ShowDialog can call this from within a
// window's step without re-entering the windows. HandleInbound takes it up from the inbox.
void CPanelCore::AnswerDialog(DialogAnswer answer, int window) {
  CoreEvent event;
  auto& answered = event.body.emplace<ev::DialogAnswered>();
  answered.answer = std::move(answer);
  answered.window = window;
  inbox_.Push(std::move(event));
}

// --- the windows, as the front-end drives them ----------------------------

const CSelectorPanel* CPanelCore::Selectors(int window) const {
  return windows_->Selectors(window);
}
bool CPanelCore::HasSplitWindow() const {
  return windows_->HasSplitWindow();
}
const PanelWindowLogic* CPanelCore::Window(int window) const {
  return windows_->Window(window);
}
bool CPanelCore::PressSelector(int i, int zone) {
  return After(windows_->PressSelector(i, zone));
}
bool CPanelCore::ReleaseSelector(int i, bool inside) {
  return After(windows_->ReleaseSelector(i, inside));
}
bool CPanelCore::SelectorCommand(uint32_t command, uint32_t parameter) {
  return After(windows_->SelectorCommand(command, parameter));
}
bool CPanelCore::HotKey(uint8_t code, bool down, HotKeyModifiers modifiers) {
  return After(windows_->HotKey(code, down, modifiers));
}
std::vector<std::pair<uint8_t, int>> CPanelCore::RegisteredHotKeys() const {
  return windows_->RegisteredHotKeys();
}

std::string CPanelCore::HotKeySelectorName(uint8_t code, int combination) const {
  return windows_->HotKeySelectorName(code, combination);
}
bool CPanelCore::WindowCommand(uint32_t command, uint32_t parameter, int window) {
  // With no panel open the command is refused with false and the windows never see it.
  return panelOpen_ && After(windows_->WindowCommand(command, parameter, window));
}
bool CPanelCore::RunCommand(Command command, int window) {
  return panelOpen_ && After(windows_->RunCommand(std::move(command), window));
}
bool CPanelCore::SystemCommand(uint32_t command, uint32_t parameter, int window) {
  return After(windows_->SystemCommand(command, parameter, window));
}
void CPanelCore::ControlKeyClicked(int key, int window) {
  windows_->ControlKeyClicked(key, window);
  AfterWindowStep();
}
bool CPanelCore::ControlKeyPressed(int key, int window) {
  return After(windows_->ControlKeyPressed(key, window));
}
bool CPanelCore::ControlKeyReleased(int key, int window) {
  return After(windows_->ControlKeyReleased(key, window));
}
void CPanelCore::VolumeSlider(int percent) {
  windows_->VolumeSlider(percent);
  AfterWindowStep();
}
bool CPanelCore::KeyDown(int virtualKey, int window) {
  return After(windows_->KeyDown(virtualKey, window));
}
bool CPanelCore::Char(int character, int window) {
  return After(windows_->Char(character, window));
}
void CPanelCore::SetHoveredKey(int key, int window) {
  // Publishes no key looks itself; a look changed by hovering goes out with the next window step
  // or at the end of the next poll.
  windows_->SetHoveredKey(key, window);
}
std::vector<MenuItem> CPanelCore::PanelMenu(int window) const {
  return windows_->PanelMenu(window);
}
std::vector<MenuItem> CPanelCore::SelectorMenu(int selectorIndex) {
  return windows_->SelectorMenu(selectorIndex);
}
bool CPanelCore::NewSelector(int label, int selectorMode, int window) {
  return After(windows_->NewSelector(label, selectorMode, window));
}
void CPanelCore::BackgroundClick(int y, int boundary, int window) {
  windows_->BackgroundClick(y, boundary, window);
  AfterWindowStep();
}
void CPanelCore::SetSelectorGeometry(const SelectorArea& area, PixelSize cell, int window) {
  windows_->SetSelectorGeometry(area, cell, window);
}
bool CPanelCore::TurnPage(int delta, int window) {
  return After(windows_->TurnPage(delta, window));
}
const SelectorLayoutOutput& CPanelCore::CurrentLayout(int window) const {
  return windows_->CurrentLayout(window);
}
int CPanelCore::SelectorsPerRow() const {
  return windows_->SelectorsPerRow();
}
bool CPanelCore::SetSelectorsPerRow(int perRow) {
  return panelOpen_ && windows_->SetSelectorsPerRow(perRow);
}

// ---------------------------------------------------------------------------

void CPanelCore::Shutdown() {
  // The destructor calls this again after a front-end that has already done so, and the second
  // call must not log out or end the computer's part twice.
  if (shutDown_) return;
  // Set before anything is torn down, so that a later poll runs no timers and opens no panel.
  shutDown_ = true;
  // Runs between the request to abort the login and the join. A login worker waiting for the
  // update question needs the owner's answer, and the owner is about to wait for the worker:
  // without releasing the prompt, both would wait for each other.
  login_->Abort([this] { prompt_->Abort(); });
  windows_->Close();
  // The main window is gone: so are its video streams.
  if (parts_.video) parts_.video->StopAllVideo();
  if (session_.State() == kSessionLoggedIn) session_.Logout();
  panelOpen_ = false;
  // Reports the state after the logout. Unlike ClosePanel, this path emits no PanelClosed and
  // opens no new dialog; the event waits in out_ for a last Poll.
  ReportState();
  // Logged out: now the computer may go.
  computer_->PanelEnded();
}

// True lets the desktop session end. A hardware panel that is still running answers false and
// leaves the decision to the shutdown question, whose answer arrives later through HandleInbound.
// Poll ignores the result, since it only wants the question asked.
bool CPanelCore::QueryEndSession() {
  if (!parts_.hardwarePanel || shutDown_) return true;
  if (!computer_->OpenQuestion()) return false;  // the question is open already
  LogMessage("The session is ending: the shutdown question decides");
  if (panelOpen_) {
    windows_->QueryEndSession();
    AfterWindowStep();
  } else {
    // The login dialog asks the same question (command 33013).
    ShowDialog(dlg::ShutdownQuestion{std::string("Are you sure you wish to shutdown the ") +
                                         kProductName + " Control Panel?",
                                     std::string(kProductName) + " Control Panel Shutdown"},
               kMainWindow);
  }
  return false;
}

// Reached by a yes from the login dialog's question or through the callback given to the windows.
// It only notes the wish and requests the quit; the computer's turn comes at the end of Shutdown,
// after the logout.
void CPanelCore::ShutdownComputer() {
  LogMessage("Shutdown: the panel ends%s",
             computer_->HasPowerService() ? " and the computer powers off" : " (no power service)");
  // The write filter of embedded images has no counterpart here: no commit.
  computer_->PowerOffAtEnd();
  quitRequested_.store(true, std::memory_order_release);
}

}  // namespace cp

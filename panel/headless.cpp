#include "panel/headless.h"

#include <unistd.h>

#include <csignal>
#include <set>
#include <string>

#include "audio/pulse/pulse_sound_system.h"
#include "config/configuration_data.h"
#include "config/settings_store.h"
#include "panel/auto_login_timer.h"
#include "panel/headless_console.h"
#include "panel/headless_output.h"
#include "panel/startup_options.h"
#include "runtime/log.h"
#include "session/audio/audio_device_watcher.h"
#include "session/dispatch/server_message_dispatch.h"
#include "session/server_session.h"
#include "session/update/server_update_sub_handler.h"
#include "session/audio/session_audio.h"
#include "session/dispatch/session_dispatch_context.h"
#include "session/settings_adapter.h"
#include "session/update/update_decision.h"
#include "session/update/update_installer.h"
#include "session/update/update_messages.h"
#include "session/update/update_policy.h"

namespace cp {
namespace {

constexpr uint32_t kLoginDueCheckMs = 100;
constexpr uint32_t kWatchdogMs = 100;
constexpr uint32_t kLoopSleepMs = 10;
constexpr uint32_t kIdleLoopWaitMs = 100;
constexpr size_t kCredentialChars = 20;

// The headless answer to an offered update: optional ones are declined.
class CHeadlessPrompt final : public IUpdatePrompt {
 public:
  explicit CHeadlessPrompt(CHeadlessOutput& out) : out_(out) {}
  bool AskDownload(uint32_t version) override {
    out_.Line("update " + VersionWordText(version) + " optional: declined");
    return false;
  }
  void DownloadStarting(uint32_t version, bool optional) override {
    out_.Line("update " + VersionWordText(version) + (optional ? " optional" : " mandatory") +
              ": downloading");
  }

 private:
  CHeadlessOutput& out_;
};

class CHeadlessPanel {
 public:
  CHeadlessPanel(CSettingsStore& store, const StartupOptions& options, CHeadlessOutput& out,
                 const IClock& clock);
  ~CHeadlessPanel();

  int Run(int consoleFd, const std::atomic<bool>& stop);

 private:
  void AttemptLogin();
  void OpenPanel();
  void ReportState();
  void HandleConsole(CConsoleReader& console);
  void StartAudio();
  void AudioStep();
  void HandleAudioCommand(const ConsoleCommand& command);
  void TrackTalk(const ConsoleCommand& command);

  CSettingsStore& store_;
  CHeadlessOutput& out_;
  const IClock& clock_;
  CConfigurationData config_;
  CStoreSessionSettings settings_;
  CConfigurationServerRecords records_;
  CServerSession session_;
  CSessionDispatchContext context_;
  CServerMessageDispatcher dispatcher_;
  CDetachedInstallerLauncher launcher_;
  CServerConnectionUpdateSubHandler update_;
  CHeadlessPrompt prompt_;
  CUpdateDecision decision_;
  CHeadlessCommandSink sink_;
  // The sound system outlives the audio engines declared after it.
  PulseSoundSystem sound_;
  bool soundConnected_ = false;
  CSessionAudio audio_;
  CAudioDeviceWatcher watcher_;
  std::set<uint16_t> talking_;
  std::atomic<bool> quit_{false};
  bool panelOpen_ = false;
  bool noServerReported_ = false;
  int32_t reportedState_ = -1;
  std::string reportedError_;
};

UpdateEnvironment MakeUpdateEnvironment(CServerSession& session, CSettingsStore& store,
                                        const StartupOptions& options,
                                        IInstallerLauncher& launcher) {
  UpdateEnvironment env;
  env.setServerVersion = [&session](uint32_t word) {
    session.SetServerVersion(UnpackVersionWord(word));
  };
  env.publicKey = [&store] { return ReadUpdatePublicKey(store); };
  env.launcher = &launcher;
  env.restartCommandLine = options.restartCommandLine;
  return env;
}

CHeadlessPanel::CHeadlessPanel(CSettingsStore& store, const StartupOptions& options,
                               CHeadlessOutput& out, const IClock& clock)
    : store_(store),
      out_(out),
      clock_(clock),
      settings_(store),
      records_(config_),
      session_(settings_, records_, clock),
      context_(session_),
      dispatcher_(context_, config_, settings_, session_.SelectorSets(), options.dataDirectory),
      update_(MakeUpdateEnvironment(session_, store, options, launcher_), clock),
      prompt_(out),
      decision_(
          session_.Handler(), prompt_, ProcessUpdatePolicy(),
          [this] {
            out_.Line("update installer launched: ending");
            quit_.store(true);
          },
          clock),
      sink_(out),
      audio_(session_, store, config_, sound_, clock),
      watcher_(sink_, clock) {
  session_.SetAudio(&audio_);
  const int32_t hr = sound_.Connect();
  soundConnected_ = hr == 0;
  if (soundConnected_) {
    sound_.SetDeviceListener(&watcher_);
  } else {
    LogMessage("Unable to reach the sound server (0x%08x): running without audio",
               static_cast<unsigned>(hr));
    out_.Line("status no sound server: running without audio");
  }
  session_.SetPanelModel(options.panelModel, IsHardwarePanelModel(options.panelModel));
  session_.SetDomainPasswordKey(ReadDomainPasswordKey(store));
  session_.SetMessageDispatcher(&dispatcher_);
  session_.SetUpdateSubHandler(&update_);
  session_.SetUpdateUi(&decision_);
  dispatcher_.SetAssignmentListChanged([this] { out_.Line("selector assignment lists changed"); });
  // There is no login dialog to hide behind: every command is printed.
  session_.SetPanelWindow(&sink_);
}

CHeadlessPanel::~CHeadlessPanel() {
  sound_.SetDeviceListener(nullptr);
  session_.SetPanelWindow(nullptr);
  // The connection thread uses the dispatch and the update step until it ends.
  session_.Handler().CloseAndWait();
  session_.SetAudio(nullptr);
}

void CHeadlessPanel::ReportState() {
  const int32_t state = session_.State();
  const std::string error = state == kSessionFailed || state == kSessionLoginRequested
                                ? session_.ErrorText()
                                : std::string();
  if (state == reportedState_ && error == reportedError_) return;
  reportedState_ = state;
  reportedError_ = error;
  out_.Line(FormatSessionState(state, error));
}

void CHeadlessPanel::AttemptLogin() {
  if (store_.GetServerIPAddress().empty()) {
    if (!noServerReported_) out_.Line("status no server configured (ServerIPAddress is empty)");
    noServerReported_ = true;
    return;
  }
  if (store_.GetUseDomainAuthentication()) {
    out_.Line("status Failed to validate the login using Domain Authentication!");
    return;
  }
  const std::string name = store_.GetUserName(kCredentialChars);
  std::string password = store_.GetPassword(kCredentialChars);
  if (name.empty()) {
    out_.Line("status Login Name required.");
    return;
  }
  out_.Line("status Attempting to connect to Stavrel...");
  out_.Line(FormatSessionState(kSessionConnecting, {}));
  reportedState_ = kSessionConnecting;
  reportedError_.clear();
  const bool ok = session_.Login(name, password);
  password.assign(password.size(), '\0');
  ReportState();
  if (ok) OpenPanel();
}

void CHeadlessPanel::OpenPanel() {
  panelOpen_ = true;
  out_.Line("panel client " + std::to_string(session_.ClientNumber()) + " '" +
            session_.ClientName() + "', " + std::to_string(config_.GetSelectorCount()) +
            " selectors, " + std::to_string(config_.LabelCount()) + " labels, server " +
            VersionWordText(PackVersionWord(session_.ServerVersion())));
  StartAudio();
  session_.EnableStatistics();
}

void CHeadlessPanel::StartAudio() {
  talking_.clear();
  // A change reported while logging in is already part of this start.
  sink_.TakeAudioChanged();
  if (audio_.StartAudioCaptureAndPlayback(false, true, true, false) < 0) {
    LogMessage("Failed to Start Audio Capture and Playback");
    out_.Line("audio failed to start");
  }
  if (audio_.HasGraph()) audio_.SetAudioOutputVolume(store_.GetAudioOutputVolume());
  if (audio_.IsAudioStarted()) {
    out_.Line("audio started, output level " + std::to_string(audio_.OutputLevel()));
  }
}

// Device changes settle into IDM_AUDIO_CHANGED, which (like the server's
// change of this client's audio options) restarts the audio.
void CHeadlessPanel::AudioStep() {
  watcher_.Poll();
  if (!sink_.TakeAudioChanged()) return;
  if (watcher_.TakeServerLost() || !soundConnected_) {
    soundConnected_ = sound_.Connect() == 0;
    if (soundConnected_) sound_.SetDeviceListener(&watcher_);
  }
  if (!audio_.HasGraph()) {
    StartAudio();
    return;
  }
  audio_.RestartAudio();
  out_.Line(std::string("audio restarted") + (audio_.IsAudioStarted() ? "" : ": not running"));
}

// Talk switches the microphone on; the last talk going off switches it off.
void CHeadlessPanel::TrackTalk(const ConsoleCommand& command) {
  const uint16_t id = command.request.identifier;
  if (id == SELECTOR_TALK_ON) {
    talking_.insert(command.labelId);
    if (!audio_.IsCaptureStreaming()) audio_.EnableCaptureStreaming();
  } else if (id == SELECTOR_TALK_OFF) {
    if (talking_.erase(command.labelId) != 0 && talking_.empty()) {
      audio_.DisableCaptureStreaming();
    }
  }
}

void CHeadlessPanel::HandleAudioCommand(const ConsoleCommand& command) {
  switch (command.kind) {
    case ConsoleCommand::kCapture:
      if (command.value != 0) {
        audio_.EnableCaptureStreaming();
      } else {
        audio_.DisableCaptureStreaming();
      }
      out_.Line(!audio_.HasGraph()            ? "capture unavailable (no audio)"
                : audio_.IsCaptureStreaming() ? "capture on"
                                              : "capture off");
      return;
    case ConsoleCommand::kSpeaker: {
      const int32_t hr = command.value != 0 ? audio_.ConnectSpeaker() : audio_.DisconnectSpeaker();
      out_.Line(hr < 0 ? "speaker unavailable"
                       : (command.value != 0 ? "speaker on" : "speaker off"));
      return;
    }
    case ConsoleCommand::kVolume:
      store_.SetAudioOutputVolume(command.value);
      audio_.SetAudioOutputVolume(command.value);
      out_.Line("volume " + std::to_string(audio_.OutputLevel()));
      return;
    case ConsoleCommand::kAudioRestart:
      if (!audio_.HasGraph()) {
        out_.Line("audio restart unavailable (no audio)");
        return;
      }
      audio_.RestartAudio();
      out_.Line(std::string("audio restarted") + (audio_.IsAudioStarted() ? "" : ": not running"));
      return;
    case ConsoleCommand::kAudioStats: {
      const VoiceStatistics s = audio_.PeekVoiceCounters();
      out_.Line("audio stats received=" + std::to_string(s.packetsReceived) + " lost=" +
                std::to_string(s.packetsLost) + " bytes-sent=" + std::to_string(s.bytesSent) +
                " bytes-received=" + std::to_string(s.bytesReceived) +
                " underruns=" + std::to_string(s.underruns) +
                " buffered-ms=" + std::to_string(s.playoutBufferedMs) +
                " device-latency-ms=" + std::to_string(s.deviceLatencyMs));
      return;
    }
    default:
      return;
  }
}

void CHeadlessPanel::HandleConsole(CConsoleReader& console) {
  while (auto line = console.Next()) {
    std::string error;
    const auto command = ParseConsoleCommand(*line, error);
    if (!command) {
      if (!error.empty()) out_.Line("error " + error);
      continue;
    }
    if (command->kind == ConsoleCommand::kQuit) {
      quit_.store(true);
      return;
    }
    if (command->kind != ConsoleCommand::kRequest) {
      HandleAudioCommand(*command);
      continue;
    }
    if (panelOpen_) TrackTalk(*command);
    const bool sent = SendPanelRequest(session_.SessionQueue(), command->request);
    out_.Line("request " + command->requestName + " " + std::to_string(command->labelId) +
              (sent ? " sent" : " dropped (not logged in)"));
  }
}

int CHeadlessPanel::Run(int consoleFd, const std::atomic<bool>& stop) {
  CConsoleReader console(consoleFd);
  out_.Line("headless panel started");
  ReportState();
  bool firstDialog = true;
  while (!stop.load() && !quit_.load()) {
    // A login "dialog": its due check, its automatic-login timer.
    CLoopTimer loginDue(clock_, kLoginDueCheckMs);
    CAutoLoginTimer autoLogin(clock_);
    if (firstDialog) AttemptLogin();
    firstDialog = false;
    while (!panelOpen_ && !stop.load() && !quit_.load()) {
      if (loginDue.Due() && session_.IsLoginDue()) AttemptLogin();
      if (!panelOpen_ && autoLogin.Poll(session_.State())) session_.RequestLogin();
      HandleConsole(console);
      ReportState();
      clock_.SleepMs(kLoopSleepMs);
    }
    // The "panel": the connection watchdog ends it when the link is gone.
    CLoopTimer watchdog(clock_, kWatchdogMs);
    while (panelOpen_ && !stop.load() && !quit_.load()) {
      if (watchdog.Due() && !session_.CheckConnection()) {
        out_.Line("status connection lost");
        panelOpen_ = false;
        break;
      }
      // The transmit engine signals a change of voice activity, which ends
      // the wait below: every pass reports it (a change only is sent).
      audio_.ReportVoiceActivity();
      AudioStep();
      HandleConsole(console);
      ReportState();
      // Input, an audio change and a voice-activity change end the wait at
      // once; nothing else is due sooner.
      const int fds[3] = {console.WaitHandle(), sink_.WakeHandle(), audio_.VoiceActivityHandle()};
      clock_.WaitMs(kIdleLoopWaitMs, fds);
    }
  }
  if (session_.State() == kSessionLoggedIn) session_.Logout();
  ReportState();
  out_.Line("headless panel ended");
  return 0;
}

std::atomic<bool> g_stopRequested{false};

extern "C" void OnStopSignal(int) {
  g_stopRequested.store(true);
}

}  // namespace

int RunHeadlessPanel(CSettingsStore& store, const StartupOptions& options, CHeadlessOutput& out,
                     int consoleFd, const std::atomic<bool>& stop, const IClock& clock) {
  CHeadlessPanel panel(store, options, out, clock);
  return panel.Run(consoleFd, stop);
}

int RunHeadless(CSettingsStore& store, const StartupOptions& options) {
  static_assert(std::atomic<bool>::is_always_lock_free);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  CHeadlessOutput out(stdout);
  return RunHeadlessPanel(store, options, out, STDIN_FILENO, g_stopRequested);
}

}  // namespace cp

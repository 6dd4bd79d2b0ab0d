// The panel core: the one composition root every front-end (headless
// console, window) is built on. Built from one struct of parts, it owns the
// session, the configuration data, the session audio with its device
// watcher, and runs the login-then-panel cycle:
//
//   login dialog: clears the restore sets, tries a login at once (automatic
//     login), checks every 100 ms whether a login is due and requests one on
//     the automatic-login timer (5, 10, 15 s, then every 30 s) while logged
//     out or failed;
//   panel: starts the audio, enables statistics, watches the connection
//     every 100 ms; a lost connection opens a new login dialog.
//
// Nothing of the front-end runs on another thread: Login runs on a login
// worker, audio work on the audio worker, panel commands arrive from the
// connection thread, device changes from the sound server's thread; all of
// it reaches the owner as typed events through one queue whose descriptor
// (WakeHandle) polls readable when Poll has something to do. Timers run on
// the injected clock; the owner calls Poll at least every NextWaitMs.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_system.h"
#include "config/configuration_data.h"
#include "core/core_events.h"
#include "core/device_change_tap.h"
#include "core/login_cycle.h"
#include "core/panel_windows.h"
#include "core/server_images.h"
#include "core/system_power.h"
#include "panel/logic/geo_mapping_service.h"
#include "panel/logic/hot_key_table.h"
#include "panel/logic/key_layout.h"
#include "panel/logic/selector_panel.h"
#include "panel/logic/selector_sets.h"
#include "panel/logic/window_logic.h"
#include "runtime/clock.h"
#include "session/audio/audio_device_watcher.h"
#include "session/audio/session_audio.h"
#include "session/dispatch/panel_requests.h"
#include "session/dispatch/server_message_dispatch.h"
#include "session/dispatch/session_dispatch_context.h"
#include "session/server_session.h"
#include "session/settings_adapter.h"
#include "session/update/server_update_sub_handler.h"
#include "session/update/update_decision.h"
#include "session/update/update_installer.h"

namespace cp {

class CAudioControl;
class CAudioWorker;
class CComputerShutdown;
class CUpdatePromptEvents;
class CWindowAudio;
class CSettingsStore;
class CUpdatePolicy;
class IDomainAuthenticator;
class IVideoService;

inline constexpr uint32_t kCoreTickMs = 100;
inline constexpr uint32_t kBlinkTickMs = 50;

struct CoreParts {
  CSettingsStore* store = nullptr;         // required
  ISoundSystem* sound = nullptr;           // required (PulseAudio, or in memory for tests)
  const IClock* clock = nullptr;           // nullptr: the system clock
  IInstallerLauncher* launcher = nullptr;  // nullptr: a detached process
  CUpdatePolicy* updatePolicy = nullptr;   // nullptr: the process-wide policy
  // Answers the optional-update question itself (on the login worker) when
  // given; else the question is shown through the dialogs port
  // (dlg::UpdateQuestion) and answered with AnswerDialog.
  IUpdatePrompt* prompt = nullptr;
  // From the command line.
  uint8_t panelModel = 10;
  bool hardwarePanel = false;
  std::string dataDirectory;
  std::string restartCommandLine;
  bool automaticLogin = true;
  bool groupPtt = false;            // "/groupptt"
  bool noCallNotification = false;  // "/NoCallNotification"
  // How long a connected login may take (0: the session's default).
  uint32_t loginCompletionLimitMs = 0;
  // The main window's options (a window without controls, a hardware model).
  WindowOptions windowOptions;
  // Shows the core's dialogs (configuration, statistics, assignment, dial
  // pad, About, update question and progress, the shutdown question);
  // nullptr: each is logged and answered as a front-end without dialogs
  // would (closed, no).
  IPanelDialogs* dialogs = nullptr;
  // Plays the streams of video-source labels (the window's front-end);
  // nullptr: no video, and camera labels get no key.
  IVideoService* video = nullptr;
  // The computer's power (the login manager): "Yes" to the shutdown question
  // powers the computer off, and a hardware panel model holds back the
  // system's own shutdown until the operator has answered it. nullptr: the
  // answer only ends the program.
  std::shared_ptr<ISystemPowerService> power;
  // Opens the geo-mapping page (control key 16); nullptr: the key stays
  // hidden.
  std::shared_ptr<IGeoMappingService> geoMapping;
  // Proves the logged-on user for logins with "UseDomainAuthentication"
  // (on the login worker); nullptr: such logins fail.
  std::shared_ptr<IDomainAuthenticator> domainAuthenticator;
};

class CPanelCore {
 public:
  explicit CPanelCore(const CoreParts& parts);
  // Shuts down (see Shutdown).
  ~CPanelCore();
  CPanelCore(const CPanelCore&) = delete;
  CPanelCore& operator=(const CPanelCore&) = delete;

  // --- the owner's loop ---
  // Opens the first login dialog.
  void Start();
  int WakeHandle() const { return inbox_.WakeHandle(); }
  uint32_t NextWaitMs() const { return panelOpen_ ? kBlinkTickMs : kCoreTickMs; }
  // Runs due timers and what other threads handed over; returns the events
  // for the front-end, oldest first.
  std::vector<CoreEvent> Poll();
  // Ends a running login (without waiting for its time-outs), logs out and
  // stops the workers. Afterwards Poll returns the last events only.
  void Shutdown();
  // An update installer was launched, the panel window was closed or the
  // operator agreed to the server's shutdown request: the program ends.
  bool QuitRequested() const { return quitRequested_.load(std::memory_order_acquire); }
  // The desktop session is about to end (logout, power-off): a hardware
  // panel model refuses (false) and asks the shutdown question, in the
  // panel or in the login dialog; other models let it end (true).
  bool QueryEndSession();

  // --- login ---
  void RequestLogin() { session_.RequestLogin(); }
  // A login with what the operator typed; stored only once it succeeds.
  void RequestLogin(std::shared_ptr<const TypedCredentials> typed) {
    login_->UseTypedCredentials(std::move(typed));
    session_.RequestLogin();
  }
  // "Login Automatically" as the login dialog's box now says.
  void SetAutomaticLogin(bool on) { login_->SetAutomaticLogin(on); }
  bool IsLoginRunning() const { return login_->Running(); }

  // --- panel ---
  bool IsPanelOpen() const { return panelOpen_; }
  // Queues a request for the server; false (dropped) while not logged in.
  // Talk requests switch the microphone on, the last talk off switches it off.
  bool SendRequest(const PanelRequest& request);
  // The operator's audio switches; each answers with an AudioResult event.
  void SetCapture(bool on);
  void SetSpeaker(bool on);
  void SetOutputVolume(int level);
  // Rebuilds the audio from the current settings; without audio running it
  // reports "no audio" unless `startWhenMissing` (a device came back).
  void RestartAudio(bool startWhenMissing = false);
  // The cumulative voice counters: one snapshot, without waiting for the
  // audio worker.
  VoiceStatistics AudioCounters();
  // The level meters: the highest microphone and received peaks (0 to
  // kAudioLevelFullScale, 16-bit full scale) since the last call, read at
  // once without the audio worker; 0 while no audio runs. One reader only:
  // each call takes the peaks it returns.
  AudioLevelPeaks AudioLevels() { return audio_.Meters().Take(); }

  // --- the selector keys of the panel's windows (while the panel is open) ---
  // Null while no panel (or no split-screen window) is open.
  const CSelectorPanel* Selectors(int window = kMainWindow) const;
  bool HasSplitWindow() const;
  // Pointer down in `zone` (-1: no point, as a hot key) and up on selector
  // index i, in whichever window shows it; false when there is no such key
  // now.
  bool PressSelector(int i, int zone);
  // `inside`: the pointer is still over the key (a locked key in an editing
  // mode reports a pick only then).
  bool ReleaseSelector(int i, bool inside = true);
  // A command number of the selector logic (editing modes, per-selector
  // actions) with its parameter; false when the panel is not open, the
  // number is unknown or its command is not the selector logic's.
  bool SelectorCommand(uint32_t command, uint32_t parameter);
  // One keyboard event for the selector hot keys; true when it was consumed.
  bool HotKey(uint8_t code, bool down, HotKeyModifiers modifiers);
  // The hot keys the open panel has registered: key code and modifier
  // combination (HotKeyModifiers::Combination); empty while no panel is open.
  std::vector<std::pair<uint8_t, int>> RegisteredHotKeys() const;
  // The name of the selector a registered hot key works; empty when none.
  std::string HotKeySelectorName(uint8_t code, int combination) const;

  // --- each window's control keys, menus, keyboard and modes ---
  // `window` is kMainWindow or kSplitWindow; calls for a window that is not
  // open do nothing. Null while no panel (or no such window) is open.
  const PanelWindowLogic* Window(int window = kMainWindow) const;
  // A command number of a menu, a control key or the window with its
  // parameter: parsed (an unknown number is logged and dropped: false), then
  // run by the part that owns it (OwnerOf) as RunCommand does.
  bool WindowCommand(uint32_t command, uint32_t parameter, int window = kMainWindow);
  // A typed command for `window`'s queue; false when the panel or the window
  // is not open.
  bool RunCommand(Command command, int window = kMainWindow);
  bool SystemCommand(uint32_t command, uint32_t parameter, int window = kMainWindow);
  void ControlKeyClicked(int key, int window = kMainWindow);
  // Pointer down and up on a control key, for the keys that act while held
  // (the microphone key with group push-to-talk); true when the key took
  // them, and then its click does nothing more.
  bool ControlKeyPressed(int key, int window = kMainWindow);
  bool ControlKeyReleased(int key, int window = kMainWindow);
  // The answer of a dialog shown through IPanelDialogs for `window`; taken
  // on the next Poll. Any thread.
  void AnswerDialog(DialogAnswer answer, int window = kMainWindow);
  // The master volume slider moved to `percent` (0-100).
  void VolumeSlider(int percent);
  // Keyboard (virtual-key codes of window_logic.h) and characters; true
  // when consumed. They act on the key under the pointer (SetHoveredKey).
  bool KeyDown(int virtualKey, int window = kMainWindow);
  bool Char(int character, int window = kMainWindow);
  // The key under the pointer: a key number (control keys 0-24, selector i
  // as SelectorKeyNumber(i)), or -1.
  void SetHoveredKey(int key, int window = kMainWindow);
  std::vector<MenuItem> PanelMenu(int window = kMainWindow) const;
  // The menu of a right click on selector `selectorIndex` (also makes it
  // the hovered key); empty when there is none.
  std::vector<MenuItem> SelectorMenu(int selectorIndex);
  // A selector chosen in the selector assignment window (shown on the
  // "assignment-window" request of `window`): label and mode 1 talk,
  // 2 listen, 3 both. False when the assignment mode does not wait for one.
  bool NewSelector(int label, int selectorMode, int window = kMainWindow);
  // A left click on the window's background (place modes): `y` and the
  // client height less the bottom bar.
  void BackgroundClick(int y, int boundary, int window = kMainWindow);

  // --- pages of selector keys ---
  // The window's selector area and key cell, whenever it lays out; without
  // one the pages are kHeadlessPageRows rows of the selectors per row.
  void SetSelectorGeometry(const SelectorArea& area, PixelSize cell, int window = kMainWindow);
  int Page(int window = kMainWindow) const { return CurrentLayout(window).page; }
  bool HasNextPage(int window = kMainWindow) const { return CurrentLayout(window).hasNextPage; }
  bool NotFirstPage(int window = kMainWindow) const { return CurrentLayout(window).notFirstPage; }
  // Turns `delta` pages; false when there is no such page.
  bool TurnPage(int delta, int window = kMainWindow);
  // Every selector's place on the window's current page (indices as the
  // keys'); empty for a window that is not open.
  const SelectorLayoutOutput& CurrentLayout(int window = kMainWindow) const;
  int SelectorsPerRow() const;
  // The operator sized the window to `perRow` whole key columns: stores it
  // in the own selector record and sends the record (2001, parameter 0);
  // false when no panel is open, the value is out of range or unchanged.
  bool SetSelectorsPerRow(int perRow);

  // What each window shows for the images the server supplies (slots
  // kImageSelectorArea, kImageKeyBackground, kImageLogo): the built-in image,
  // or a file of the data folder to load as an image made for 200 %.
  const ServerImageDecision& ServerImage(int slot) const { return serverImages_.Image(slot); }

  CServerSession& Session() { return session_; }
  // The sound system, for device lists shown to the operator.
  ISoundSystem& Sound() { return sound_; }
  // Counts endpoint changes (and reaching the sound server): a device list
  // shown is listed again when the count moved. Any thread.
  uint64_t DeviceChanges() const { return deviceTap_.Changes(); }
  // The panel model of the command line (a client type code, 10 the desktop panel).
  uint8_t PanelModel() const { return parts_.panelModel; }
  const CConfigurationData& Configuration() const { return config_; }
  const IClock& Clock() const { return clock_; }

 private:
  class CommandSink;
  class AudioForSession;
  class WindowSession;

  void Emit(CoreEvent event);
  void HandleInbound(CoreEvent event, std::vector<uint32_t>& refreshed);
  void OpenLoginDialog(bool first);
  void FinishLogin();
  void OpenPanel();
  void PanelTimers();
  // After a step of the front-end's on the windows: tells them the keys
  // whose look changed, and ends the panel when a window asked for it.
  void AfterWindowStep();
  bool After(bool result) {
    AfterWindowStep();
    return result;
  }
  void ReportState();
  void PostAudioResult(ev::AudioResult result);
  void TrackTalk(const PanelRequest& request);
  void Request(WindowRequestBody body, int window = kMainWindow);
  void ShowDialog(const DialogRequest& request, int window);
  // Ends the panel (logout or lost connection) and opens a login dialog.
  void ClosePanel();
  // "Yes" to the shutdown question: the program ends, and powers the
  // computer off once it has logged out.
  void ShutdownComputer();

  CSettingsStore& store_;
  ISoundSystem& sound_;
  const IClock& clock_;
  CoreParts parts_;

  CCoreEventQueue inbox_;
  std::vector<CoreEvent> out_;
  bool polling_ = false;

  CConfigurationData config_;
  CStoreSessionSettings settings_;
  CConfigurationServerRecords records_;
  CServerSession session_;
  CSessionDispatchContext context_;
  CServerMessageDispatcher dispatcher_;
  CDetachedInstallerLauncher detachedLauncher_;
  CServerConnectionUpdateSubHandler update_;
  std::unique_ptr<CUpdatePromptEvents> prompt_;
  CUpdateDecision decision_;
  std::unique_ptr<CommandSink> sink_;
  CSessionAudio audio_;
  CAudioDeviceWatcher watcher_;
  CDeviceChangeTap deviceTap_{watcher_};
  std::unique_ptr<AudioForSession> sessionAudio_;
  std::unique_ptr<CAudioWorker> worker_;
  // Process-wide selector state of the panel windows (restore sets bound to
  // the session's).
  PanelSelectorSets panelSets_;
  // The operator's audio intent and the published audio state.
  std::unique_ptr<CAudioControl> audioControl_;
  std::unique_ptr<CWindowAudio> windowAudio_;
  std::unique_ptr<WindowSession> windowSession_;
  // The main window and the split-screen window with their keys, logic
  // and pages.
  std::unique_ptr<CPanelWindows> windows_;
  CServerImages serverImages_;

  std::atomic<bool> quitRequested_{false};
  // The inhibitor, the system's announced shutdown, the question and the
  // power-off at the end.
  std::unique_ptr<CComputerShutdown> computer_;
  bool shutDown_ = false;
  bool started_ = false;

  // The login dialog's timers and the login worker.
  std::unique_ptr<CLoginCycle> login_;

  // Panel (owner's thread).
  bool panelOpen_ = false;
};

}  // namespace cp

// The panel window's state and rules without a toolkit: control-key
// visibility and looks, master volume, microphone and speaker keys, window
// modes (caption, compact, full screen, always on top, status strip), both
// context menus, the keyboard shortcuts and the window's timers.
//
// How a front-end drives it:
//  - Construct one PanelWindowLogic per panel window with its options, the
//    settings store, a clock and three small interfaces: IWindowHost (what
//    the window manager and the other dialogs do), IPanelAudio (the audio
//    graph) and IPanelSessionLink (login state, connection check, voice
//    activity report).
//  - At window creation call BeginStart(), then set up the key panel with
//    the scheme and rebuild the selectors, then FinishStart().
//  - Route the commands it owns (OwnerOf in panel_command.h) through
//    OnCommand() and system-menu commands through OnSystemCommand().
//  - Feed key-down and character messages to OnKeyDown() / OnChar() before
//    the normal handling; true means the key was consumed.
//  - Call Tick() from the event loop (or from a single toolkit timer); it
//    fires every due timer in number order on the injected clock.
//  - Read ControlKeys(), ControlsShown(), SliderPercent() and the menus to
//    draw; IWindowHost::ControlKeysChanged() tells when to redraw or lay out
//    the bottom bar again.
//  - With group push-to-talk (WindowOptions::groupPtt) the microphone key is
//    momentary: pass its pointer down and up to OnControlKeyPressed() /
//    OnControlKeyReleased(); the command they post (cmd::Microphone with the
//    key's state) and the menu's microphone item belong to the selector
//    side then.
//  - When the configuration dialog closes, call OnConfigurationDialogClosed()
//    with whether it changed anything.
//  - Call End() when the window goes away.
// Everything runs on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/client_options.h"
#include "config/settings_store.h"
#include "panel/logic/panel_command.h"
#include "panel/logic/panel_types.h"
#include "panel/logic/window_commands.h"
#include "runtime/clock.h"
#include "session/protocol/version.h"

namespace cp {

enum class PanelEnd : uint8_t { kOk, kCancel };
enum class WindowShowState : uint8_t { kNormal, kMaximised, kMinimised };
enum class WindowRegion : uint8_t {
  kNone,          // no region set
  kWholeWindow,   // caption present or maximised
  kSelectorArea,  // compact: cut to the selector area
};

// What the logic asks of the window and of the parts around it.
class IWindowHost {
 public:
  virtual ~IWindowHost() = default;
  // Window manager.
  virtual void SetTopmost(bool on) = 0;
  // Adds or removes the caption bar; the window grows upwards or shrinks
  // from the top by the caption's height so the keys stay where they are.
  virtual void SetCaption(bool shown) = 0;
  virtual void ApplyRegion(WindowRegion region) = 0;
  virtual void ShowControlKeys(bool shown) = 0;
  // Applies the placement with this show state (the host keeps the normal
  // rectangle).
  virtual void SetShowState(WindowShowState state) = 0;
  // Hides the system taskbar; returns whether it was visible.
  virtual bool HideTaskbar() = 0;
  virtual void ShowTaskbar() = 0;
  // Shows or hides the 16-pixel status strip; the window grows or shrinks.
  virtual void ShowStatusStrip(bool shown) = 0;
  virtual void PostSystemCommand(uint32_t command, uint32_t parameter) = 0;
  virtual void PostCommand(const Command& command) = 0;
  virtual void DestroyWindow() = 0;
  virtual void EndPanel(PanelEnd result) = 0;
  virtual bool AskYesNo(const std::string& text, const std::string& title) = 0;
  virtual void Beep() = 0;
  virtual void DebugOutput(const std::string& text) = 0;
  // Control key states changed; `layoutBottomBar` when one changed its
  // visibility.
  virtual void ControlKeysChanged(bool layoutBottomBar) = 0;
  // Other parts of the panel.
  virtual void RunConfigurationDialog(int dialogResource) = 0;
  virtual void OpenStatistics() = 0;
  virtual bool StatisticsVisible() = 0;
  virtual void RefreshStatistics() = 0;
  // Destroys the statistics window, shown or hidden (the key or the menu
  // closing it, or the timer after the operator closed it).
  virtual void CloseStatistics() = 0;
  // Logout: the statistics window and the selector assignment dialog close.
  virtual void CloseSecondaryWindows() = 0;
  virtual void Shutdown() = 0;
  // Selector volume step of a selector key (numpad over a selector).
  virtual void SelectorVolumeStep(int selectorKey, int step) = 0;
  virtual void BlinkTick(uint32_t elapsedMs) = 0;
  // Dial pad (`dialogResource` 628 in full screen, else 613) for a selector
  // key, starting with the digits last dialled.
  virtual void OpenDialPad(int dialogResource, int selectorKey, const std::string& digits) = 0;
  virtual void CloseDialPad() = 0;
  // Dials `digits` through the label of `selectorKey`.
  virtual void Dial(int selectorKey, const std::string& digits) = 0;
  // Timers 10005, 10006 and 10007, which belong to the editing modes and
  // the geo-mapping page.
  virtual void TimerFired(int timer) = 0;
  // Writes the geo-mapping page and opens it in the browser; true when a
  // page was written (timer 10006 then deletes it).
  virtual bool OpenGeoMappingPage() = 0;
};

class IPanelAudio {
 public:
  virtual ~IPanelAudio() = default;
  // Capture streaming off, playback on, speaker connected, dimming off.
  virtual bool StartAudioCaptureAndPlayback() = 0;
  virtual bool GraphExists() const = 0;
  virtual bool IsCaptureCreated() const = 0;
  virtual bool IsCaptureStreaming() const = 0;
  virtual void EnableCaptureStreaming() = 0;
  virtual void DisableCaptureStreaming() = 0;
  virtual bool IsSpeakerAvailable() const = 0;
  virtual bool IsHeadsetOutputFound() const = 0;
  virtual bool IsSpeakerConnected() const = 0;
  virtual void ConnectSpeaker() = 0;
  virtual void DisconnectSpeaker() = 0;
  // The output volume has one owner, the audio: it clamps a level to
  // -5000..0, stores it as "AudioOutputVolume" and applies it; OutputVolume
  // reads it back (the stored level from the audio's start on).
  virtual void SetAudioOutputVolume(int32_t hundredthsDb) = 0;
  virtual int32_t OutputVolume() const = 0;
  virtual void RestartAudio() = 0;
  // 1 headset, 2 speakerphone.
  virtual int AudioPath() const = 0;
  virtual void SetAudioPath(int path) = 0;
  virtual int InputDevicesPresent() const = 0;
};

class IPanelSessionLink {
 public:
  virtual ~IPanelSessionLink() = default;
  virtual bool IsLoggedIn() const = 0;
  // False when the connection is gone (the session then logs out).
  virtual bool CheckConnection() = 0;
  virtual void ReportVoiceActivity() = 0;
};

struct WindowOptions {
  bool split = false;  // the split-screen window
  bool hardwareModel = false;
  bool noControls = false;
  // "/groupptt": the microphone key is momentary and its command belongs to
  // the selector logic (group push-to-talk).
  bool groupPtt = false;
  // A geo-mapping page can be opened (IDM_GEO_MAPPING has a handler); until
  // then the geo-mapping key stays hidden whatever the feature bits say.
  bool geoMappingAvailable = false;
};

struct ControlKeyState {
  bool exists = false;
  bool hiddenByOption = true;
  bool disabled = true;
  int look = 0;
  uint32_t command = 0;
  bool Shown() const { return exists && !hiddenByOption; }
  bool operator==(const ControlKeyState&) const = default;
};

struct MenuItem {
  uint32_t command = 0;
  std::string text;
  bool enabled = false;
  bool checked = false;
};

// What the selector menu needs of the right-clicked selector.
struct SelectorMenuInput {
  bool keyDisabled = false;
  uint8_t labelType = 0;
  uint8_t system = 0;
  uint8_t kind = 0;
  uint8_t clientType = 0;
  bool clientLoginDisabled = false;
  bool mayControlClientLogins = false;  // own option
};

// Virtual-key codes the logic reacts to.
enum PanelKeyCode : int {
  kVkReturn = 0x0D,
  kVkEscape = 0x1B,
  kVkB = 'B',
  kVkC = 'C',
  kVkM = 'M',
  kVkS = 'S',
  kVkT = 'T',
  kVkNumpadAdd = 0x6B,
  kVkNumpadSubtract = 0x6D,
};

inline constexpr int32_t kMasterVolumeMin = -5000;
inline constexpr int32_t kMasterVolumeMax = 0;
inline constexpr int32_t kMasterVolumeStep = 100;
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDeviceTypeInterface = 5;

class PanelWindowLogic {
 public:
  PanelWindowLogic(const WindowOptions& options, CSettingsStore& settings, const IClock& clock,
                   IWindowHost& host, IPanelAudio& audio, IPanelSessionLink& session);

  // Start-up before and after the key panel is set up and rebuilt.
  void BeginStart();
  void FinishStart();
  void End();

  // A command whose owner is the window logic (OwnerOf); false, with a log
  // line, for any other kind, and for the microphone key under group
  // push-to-talk (the selector logic's then).
  bool OnCommand(const Command& command);
  bool OnSystemCommand(uint32_t command, uint32_t parameter);
  // A click on a control key: two-look keys switch look and command first.
  // Its command runs here when it is the window's, and is posted to the
  // window's queue otherwise.
  void OnControlKeyClicked(int key);
  // Pointer down and up on a control key. Only the microphone key under
  // group push-to-talk acts on them (a click does nothing more there): the
  // press posts cmd::Microphone{held: true} and shows the key "on"; the
  // release of that press, wherever it happens, posts cmd::Microphone{held:
  // false} and shows it "off". True when taken.
  bool OnControlKeyPressed(int key);
  bool OnControlKeyReleased(int key);
  bool MicrophoneKeyHeld() const { return microphoneHeld_; }

  // The configuration dialog (opened by IDM_CONFIGURATION_DIALOG through
  // IWindowHost::RunConfigurationDialog) has closed; `changed` says whether
  // it changed any setting. Resets and shows the configuration key, restarts
  // the audio only after a change, refreshes the audio keys and reads
  // "TouchScreen" again.
  void OnConfigurationDialogClosed(bool changed);

  // Keyboard; `highlightedKey` is the key under the pointer or -1.
  bool OnKeyDown(int virtualKey, int highlightedKey);
  bool OnChar(int character, int highlightedKey);

  // Timers on the injected clock.
  void StartTimer(int timer, uint32_t periodMs, bool once = false);
  void StopTimer(int timer);
  bool TimerRunning(int timer) const;
  void Tick();

  // Device arrival and removal; true when it was one of a device interface.
  bool OnDeviceChange(uint32_t eventType, uint32_t deviceType);
  // The Windows session is ending; false refuses (hardware panel models).
  bool OnQueryEndSession();

  // Feature keys after a rebuild or a page turn.
  void RefreshFeatureKeys(const ClientOptions& own, const VersionRecord& serverVersion,
                          bool hasNextPage, bool notFirstPage);
  // Microphone key look when talk switches the microphone by itself.
  void ShowMicrophoneState(bool on);
  // Audio that started or changed after the window asked for it (a
  // front-end whose audio work runs elsewhere, which applies the stored
  // level when it starts): refreshes the audio keys.
  void OnAudioStateChanged();
  // A control key look the selector logic asks for (editing-mode keys).
  void SetControlKeyLook(int key, int look);
  // Pointer over `key` in touch-screen mode (normal mode only).
  void OnTouchPointer(int key, bool keyDisabled, const ClientOptions& own);
  // Right button on `key`; the menu to show (empty for hardware models).
  std::vector<MenuItem> OnRightButton(int key, const SelectorMenuInput& selector);

  // The dial pad's "Dial" with its digits (command 32900); the dial pad
  // closed by the operator, which empties the digit string.
  void OnDial(const std::string& digits);
  void OnDialPadClosed() {
    dialPadOpen_ = false;
    lastDigits_.clear();
  }
  // The longest digit string the dial pad holds.
  static constexpr size_t kDialPadDigitsMax = 49;
  // The open pad's field lost the focus: its text (at most 49 characters)
  // is the digit string from now on.
  void OnDialPadDigits(const std::string& digits) {
    if (dialPadOpen_) lastDigits_ = digits.substr(0, kDialPadDigitsMax);
  }
  bool DialPadOpen() const { return dialPadOpen_; }

  std::vector<MenuItem> PanelMenu() const;
  std::vector<MenuItem> SelectorMenu(const SelectorMenuInput& in) const;

  // State for drawing and for tests.
  const std::array<ControlKeyState, kControlKeyCount>& ControlKeys() const { return keys_; }
  bool ControlsShown() const { return controlsShown_; }
  bool CaptionShown() const { return caption_; }
  bool AlwaysOnTop() const { return alwaysOnTop_; }
  bool FullScreen() const { return fullScreen_; }
  bool TouchScreen() const { return touchScreen_; }
  bool StatusStripShown() const { return statusStrip_; }
  bool Initialised() const { return initialised_; }
  int32_t MasterVolume() const { return audio_.OutputVolume(); }
  int SliderPercent() const { return sliderPercent_; }
  bool RevealInactive() const { return revealInactive_; }
  int HoveredSelector() const { return hovered_; }
  WindowShowState ShowState() const { return showState_; }
  WindowRegion Region() const;

 private:
  class KeyChangeScope;
  struct Timer {
    bool running = false;
    bool once = false;
    uint32_t periodMs = 0;
    uint32_t dueMs = 0;
  };

  void ShowKey(int key);
  void HideKey(int key);
  void ResetKey(int key);
  void SetLook(int key, int look) { keys_[key].look = look; }
  void SetKeyShown(int key, bool shown) { shown ? ShowKey(key) : HideKey(key); }

  void RefreshAudioKeys();
  void ToggleMicrophone();
  void SelectMicrophone();
  void SetMasterVolumeFromSlider(int position);
  void ToggleDialPad();
  void RefreshSpeakerKey();
  void StepMasterVolume(int direction);
  void ApplyMasterVolume(int32_t level);
  void ToggleControls();
  void ToggleCaption();
  void ToggleAlwaysOnTop();
  void ToggleStatusStrip();
  void Compact();
  void Expand();
  void ApplyRegion();
  void RestoreTaskbar();
  void FireTimer(int timer);
  void DebugKeyLine(int character, int key);

  WindowOptions options_;
  CSettingsStore& settings_;
  const IClock& clock_;
  IWindowHost& host_;
  IPanelAudio& audio_;
  IPanelSessionLink& session_;

  std::array<ControlKeyState, kControlKeyCount> keys_{};
  std::array<Timer, window_commands::kTimerCount> timers_{};
  bool controlsShown_ = true;
  bool caption_ = true;
  bool alwaysOnTop_ = false;
  bool fullScreen_ = false;
  bool touchScreen_ = false;
  bool statusStrip_ = false;
  bool initialised_ = false;
  bool revealInactive_ = false;
  bool taskbarHidden_ = false;
  bool taskbarWasVisible_ = false;
  int sliderPercent_ = 75;
  int hovered_ = -1;
  int keyScopeDepth_ = 0;
  bool dialPadOpen_ = false;
  bool microphoneHeld_ = false;
  int dialSelector_ = -1;
  std::string lastDigits_;
  WindowShowState showState_ = WindowShowState::kNormal;
};

}  // namespace cp

#include "panel/logic/window_logic.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <variant>

#include "config/product_names.h"
#include "panel/logic/key_layout.h"
#include "panel/logic/scheme_tables.h"
#include "panel/logic/window_logic_scope.h"
#include "runtime/log.h"

namespace cp {

using namespace window_commands;
using namespace control_key;

namespace {

constexpr int kConfigurationDialogHardware = 625;
constexpr int kConfigurationDialog = 133;
constexpr int kDialPadFullScreen = 628;
constexpr int kDialPad = 613;

struct KeyCommand {
  int key;
  uint32_t command;
  int look;
};

// Control keys that exist, with their command and first look.
constexpr KeyCommand kControlKeyCommands[] = {
    {kKeyMinimise, IDM_MINIMIZE, 0},
    {kKeyMaximise, IDM_MAXIMIZE, kLookMaximise},
    {kKeyClose, IDM_CLOSE, 0},
    {kKeyMicrophone, IDM_MICROPHONE, kLookMicrophoneOff},
    {kKeySpeaker, IDM_SPEAKER, kLookSpeakerConnected},
    {kKeyConfiguration, IDM_CONFIGURATION_DIALOG, 0},
    {kKeyUnused6, 0, 0},
    {kKeyStatistics, IDM_STATISTICS, 0},
    {kKeyLogo, 0, 0},
    {kKeyLogout, IDM_LOGOUT, 0},
    {kKeyVolume, IDM_VOLUME_SLIDER, 0},
    {kKeyMicrophoneSelect, IDM_SELECT_MICROPHONE, kLookHeadsetMicrophone},
    {kKeyPartyLine, IDM_PARTY_LINE_MODE, 0},
    {kKeyAssignment, IDM_ASSIGNMENT_MODE, 0},
    {kKeyArrangement, IDM_ARRANGE_MODE, 0},
    {kKeyGeoMapping, IDM_GEO_MAPPING, 0},
    {kKeyRevealInactive, IDM_REVEAL_INACTIVE_SELECTORS_BUTTON, kLookRevealInactive},
    {kKeyNextPage, IDM_NEXT_PAGE, 0},
    {kKeyPreviousPage, IDM_PREVIOUS_PAGE, 0},
    {kKeySelectorVolumeReset, IDM_SELECTOR_VOLUME_RESET, 0},
    {kKeySelectorVolumeUp, IDM_SELECTOR_VOLUME_UP_KEY, 0},
    {kKeySelectorVolumeDown, IDM_SELECTOR_VOLUME_DOWN_KEY, 0},
    {kKeyDialPad, IDM_DIAL_PAD_KEY, 0},
    {kKeyTitle, 0, 0},
};

int SliderPercentOf(int32_t volume) {
  return (volume - kMasterVolumeMin) * 100 / (kMasterVolumeMax - kMasterVolumeMin);
}

}  // namespace

PanelWindowLogic::PanelWindowLogic(const WindowOptions& options, CSettingsStore& settings,
                                   const IClock& clock, IWindowHost& host, IPanelAudio& audio,
                                   IPanelSessionLink& session)
    : options_(options),
      settings_(settings),
      clock_(clock),
      host_(host),
      audio_(audio),
      session_(session) {
  for (const KeyCommand& k : kControlKeyCommands) {
    ControlKeyState& s = keys_[k.key];
    s.exists = true;
    s.command = k.command;
    s.look = k.look;
  }
}

// --- Key states ------------------------------------------------------------------

void PanelWindowLogic::ShowKey(int key) {
  ControlKeyState& k = keys_[key];
  if (!k.exists) return;
  k.hiddenByOption = false;
  k.disabled = false;
}

void PanelWindowLogic::HideKey(int key) {
  ControlKeyState& k = keys_[key];
  k.hiddenByOption = true;
  k.disabled = true;
}

void PanelWindowLogic::ResetKey(int key) {
  keys_[key].disabled = true;
}

// --- Start and end -----------------------------------------------------------------

void PanelWindowLogic::BeginStart() {
  KeyChangeScope scope(*this);
  fullScreen_ = settings_.GetMaximizeWindow();
  if (!options_.split && settings_.GetDisplayStatusWindow()) {
    statusStrip_ = true;
    host_.ShowStatusStrip(true);
  }
  alwaysOnTop_ = settings_.GetAlwaysOnTop();
  host_.SetTopmost(alwaysOnTop_);
  touchScreen_ = settings_.GetTouchScreen();
  caption_ = false;  // the window is created without a caption bar
  if (fullScreen_) {
    showState_ = WindowShowState::kMaximised;
    host_.SetShowState(showState_);
  }
  ApplyRegion();

  const bool noControls = options_.noControls;
  if (fullScreen_) {
    HideKey(kKeyMinimise);
    HideKey(kKeyMaximise);
  } else {
    ShowKey(kKeyMinimise);
    ShowKey(kKeyMaximise);
    SetLook(kKeyMaximise, kLookMaximise);
    keys_[kKeyMaximise].command = IDM_MAXIMIZE;
  }
  SetKeyShown(kKeyConfiguration, !(fullScreen_ || noControls));
  SetKeyShown(kKeyStatistics, !(fullScreen_ || noControls));
  HideKey(kKeyUnused6);
  SetKeyShown(kKeyVolume, !(options_.hardwareModel || noControls));
  for (int k = kKeyPartyLine; k <= kKeyDialPad; ++k) HideKey(k);
  SetKeyShown(kKeyLogout, !(options_.split || noControls));
  ShowKey(kKeyLogo);
  ShowKey(kKeyTitle);
  SetKeyShown(kKeyClose, !(fullScreen_ || noControls));
  if (options_.split) {
    // The split-screen window takes no part in audio: none of its keys.
    for (int k : {kKeyMicrophone, kKeyConfiguration, kKeyUnused6, kKeyStatistics, kKeyVolume,
                  kKeySpeaker, kKeyMicrophoneSelect}) {
      HideKey(k);
    }
  } else {
    ShowKey(kKeyMicrophone);
    SetLook(kKeyMicrophone, kLookMicrophoneOff);
    ShowKey(kKeyMicrophoneSelect);
    SetLook(kKeyMicrophoneSelect, kLookHeadsetMicrophone);
  }
}

void PanelWindowLogic::FinishStart() {
  KeyChangeScope scope(*this);
  initialised_ = true;
  if (options_.split) {
    StartTimer(kTimerBlink, 50);
    return;
  }
  if (!audio_.StartAudioCaptureAndPlayback()) {
    LogMessage("Failed to Start Audio Capture and Playback");
  }
  // The audio took the stored level as it started (whether or not it
  // could); the slider shows it.
  RefreshAudioKeys();
  if (!options_.hardwareModel && !options_.noControls) {
    sliderPercent_ = SliderPercentOf(audio_.OutputVolume());
    ShowKey(kKeyVolume);
  }
  StartTimer(kTimerIdle, 1000);
  StartTimer(kTimerConnectionWatchdog, 100);
  StartTimer(kTimerVoiceActivity, 20);
  StartTimer(kTimerBlink, 50);
}

void PanelWindowLogic::End() {
  if (!options_.split) {
    StopTimer(kTimerIdle);
    StopTimer(kTimerConnectionWatchdog);
    StopTimer(kTimerVoiceActivity);
  }
  // A geo-mapping page still there goes with the window.
  if (TimerRunning(kTimerGeoMappingCleanup)) {
    StopTimer(kTimerGeoMappingCleanup);
    host_.TimerFired(kTimerGeoMappingCleanup);
  }
  StopTimer(kTimerBlink);
  StopTimer(kTimerEditingTimeout);
  StopTimer(kTimerDeviceChange);
  StopTimer(kTimerStatistics);
  RestoreTaskbar();
}

// --- Audio keys -------------------------------------------------------------------

void PanelWindowLogic::RefreshAudioKeys() {
  if (options_.split) return;
  if (audio_.GraphExists() && audio_.IsCaptureCreated()) {
    ShowKey(kKeyMicrophone);
  } else {
    ResetKey(kKeyMicrophone);
  }
  if (audio_.InputDevicesPresent() == 2) {
    ShowKey(kKeyMicrophoneSelect);
    SetLook(kKeyMicrophoneSelect,
            audio_.AudioPath() == 1 ? kLookHeadsetMicrophone : kLookSpeakerphoneMicrophone);
  } else {
    HideKey(kKeyMicrophoneSelect);
  }
  RefreshSpeakerKey();
}

void PanelWindowLogic::RefreshSpeakerKey() {
  if (audio_.GraphExists() && audio_.IsSpeakerAvailable() && audio_.IsHeadsetOutputFound()) {
    ShowKey(kKeySpeaker);
    SetLook(kKeySpeaker,
            audio_.IsSpeakerConnected() ? kLookSpeakerConnected : kLookSpeakerDisconnected);
  } else {
    HideKey(kKeySpeaker);
  }
}

void PanelWindowLogic::OnAudioStateChanged() {
  if (options_.split) return;
  KeyChangeScope scope(*this);
  RefreshAudioKeys();
  if (audio_.GraphExists()) {
    SetLook(kKeyMicrophone, audio_.IsCaptureStreaming() ? kLookMicrophoneOn : kLookMicrophoneOff);
  }
}

void PanelWindowLogic::SetControlKeyLook(int key, int look) {
  if (key < 0 || key >= kControlKeyCount) return;
  KeyChangeScope scope(*this);
  SetLook(key, look);
}

void PanelWindowLogic::ShowMicrophoneState(bool on) {
  KeyChangeScope scope(*this);
  SetLook(kKeyMicrophone, on ? kLookMicrophoneOn : kLookMicrophoneOff);
}

// --- Master volume ----------------------------------------------------------------

void PanelWindowLogic::ApplyMasterVolume(int32_t level) {
  audio_.SetAudioOutputVolume(level);
  if (!options_.noControls) sliderPercent_ = SliderPercentOf(audio_.OutputVolume());
}

void PanelWindowLogic::StepMasterVolume(int direction) {
  if (keys_[kKeyVolume].disabled) {
    host_.Beep();
    return;
  }
  const int32_t before = audio_.OutputVolume();
  ApplyMasterVolume(before + direction * kMasterVolumeStep);
  if (before > kMasterVolumeMin && audio_.OutputVolume() == kMasterVolumeMin) {
    ShowKey(kKeySpeaker);
    SetLook(kKeySpeaker, kLookSpeakerConnected);
  }
}

// --- Window modes -----------------------------------------------------------------

WindowRegion PanelWindowLogic::Region() const {
  if (caption_ || showState_ == WindowShowState::kMaximised) return WindowRegion::kWholeWindow;
  return controlsShown_ ? WindowRegion::kNone : WindowRegion::kSelectorArea;
}

void PanelWindowLogic::ApplyRegion() {
  host_.ApplyRegion(Region());
}

void PanelWindowLogic::ToggleControls() {
  controlsShown_ = !controlsShown_;
  host_.ShowControlKeys(controlsShown_);
  ApplyRegion();
}

void PanelWindowLogic::ToggleCaption() {
  caption_ = !caption_;
  host_.SetCaption(caption_);
  // Changing the frame drops the topmost state; the stored choice stays.
  alwaysOnTop_ = false;
  host_.SetTopmost(false);
  ApplyRegion();
}

void PanelWindowLogic::ToggleAlwaysOnTop() {
  alwaysOnTop_ = !alwaysOnTop_;
  host_.SetTopmost(alwaysOnTop_);
  settings_.SetAlwaysOnTop(alwaysOnTop_);
}

void PanelWindowLogic::ToggleStatusStrip() {
  statusStrip_ = !statusStrip_;
  host_.ShowStatusStrip(statusStrip_);
  settings_.SetDisplayStatusWindow(statusStrip_);
}

void PanelWindowLogic::Compact() {
  if (fullScreen_) return;
  if (caption_) {
    ToggleCaption();
  } else if (controlsShown_) {
    ToggleControls();
  }
}

void PanelWindowLogic::Expand() {
  if (fullScreen_) return;
  if (controlsShown_ && !caption_) {
    ToggleCaption();
  } else if (!controlsShown_) {
    ToggleControls();
  }
}

void PanelWindowLogic::RestoreTaskbar() {
  if (!taskbarHidden_) return;
  taskbarHidden_ = false;
  if (taskbarWasVisible_) host_.ShowTaskbar();
}

// --- Commands ----------------------------------------------------------------------

void PanelWindowLogic::OnControlKeyClicked(int key) {
  if (key < 0 || key >= kControlKeyCount) return;
  const ControlKeyState k = keys_[key];
  if (!k.Shown() || k.disabled || k.command == 0) return;
  if (key == kKeyMaximise) {
    KeyChangeScope scope(*this);
    const bool maximise = k.command == IDM_MAXIMIZE;
    keys_[key].command = maximise ? IDM_RESTORE : IDM_MAXIMIZE;
    SetLook(key, maximise ? kLookRestore : kLookMaximise);
  }
  const std::optional<Command> c = ParseCommand(k.command, kKeyParameterMarker);
  if (!c) return;
  // The window's own commands run now; the others (editing modes, pages,
  // selector volume) go to the window's queue for their owner.
  if (OwnerOf(*c, options_.groupPtt) == CommandOwner::kWindow) {
    OnCommand(*c);
  } else {
    host_.PostCommand(*c);
  }
}

bool PanelWindowLogic::OnControlKeyPressed(int key) {
  if (!options_.groupPtt || key != kKeyMicrophone || microphoneHeld_) return false;
  const ControlKeyState& k = keys_[kKeyMicrophone];
  if (!k.Shown() || k.disabled) return false;
  KeyChangeScope scope(*this);
  microphoneHeld_ = true;
  SetLook(kKeyMicrophone, kLookMicrophoneOn);
  host_.PostCommand(cmd::Microphone{true});
  return true;
}

bool PanelWindowLogic::OnControlKeyReleased(int key) {
  // The release of a held microphone key always switches off, also when the
  // pointer has left the key or the key was disabled meanwhile.
  if (key != kKeyMicrophone || !microphoneHeld_) return false;
  KeyChangeScope scope(*this);
  microphoneHeld_ = false;
  SetLook(kKeyMicrophone, kLookMicrophoneOff);
  host_.PostCommand(cmd::Microphone{false});
  return true;
}

void PanelWindowLogic::OnConfigurationDialogClosed(bool changed) {
  KeyChangeScope scope(*this);
  ResetKey(kKeyConfiguration);
  if (!(fullScreen_ || options_.noControls || options_.split)) ShowKey(kKeyConfiguration);
  if (changed) audio_.RestartAudio();
  RefreshAudioKeys();
  touchScreen_ = settings_.GetTouchScreen();
}

bool PanelWindowLogic::OnCommand(const Command& command) {
  KeyChangeScope scope(*this);
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        const auto marker = [](bool fromKey) { return fromKey ? kKeyParameterMarker : 0u; };
        if constexpr (std::is_same_v<C, cmd::Maximise>) {
          host_.PostSystemCommand(SC_MAXIMIZE, marker(c.fromKey));
        } else if constexpr (std::is_same_v<C, cmd::Minimise>) {
          host_.PostSystemCommand(SC_MINIMIZE, marker(c.fromKey));
        } else if constexpr (std::is_same_v<C, cmd::Close>) {
          host_.PostSystemCommand(SC_CLOSE, marker(c.fromKey));
        } else if constexpr (std::is_same_v<C, cmd::Restore>) {
          host_.PostSystemCommand(SC_RESTORE, marker(c.fromKey));
        } else if constexpr (std::is_same_v<C, cmd::About>) {
          host_.PostSystemCommand(IDM_ABOUT, marker(c.fromKey));
        } else if constexpr (std::is_same_v<C, cmd::Compact>) {
          Compact();
        } else if constexpr (std::is_same_v<C, cmd::Expand>) {
          Expand();
        } else if constexpr (std::is_same_v<C, cmd::MasterVolume>) {
          for (int i = 0; i < 4; ++i) StepMasterVolume(c.up ? 1 : -1);
        } else if constexpr (std::is_same_v<C, cmd::AlwaysOnTop>) {
          ToggleAlwaysOnTop();
        } else if constexpr (std::is_same_v<C, cmd::StatusWindow>) {
          ToggleStatusStrip();
        } else if constexpr (std::is_same_v<C, cmd::ConfigurationDialog>) {
          // The steps after the dialog follow in OnConfigurationDialogClosed.
          host_.RunConfigurationDialog(options_.hardwareModel ? kConfigurationDialogHardware
                                                              : kConfigurationDialog);
        } else if constexpr (std::is_same_v<C, cmd::Microphone>) {
          if (options_.groupPtt) return false;  // the selector logic's
          ToggleMicrophone();
        } else if constexpr (std::is_same_v<C, cmd::Speaker>) {
          if (!audio_.GraphExists()) return true;
          if (audio_.IsSpeakerConnected()) {
            audio_.DisconnectSpeaker();
          } else {
            audio_.ConnectSpeaker();
          }
          RefreshSpeakerKey();
        } else if constexpr (std::is_same_v<C, cmd::Statistics>) {
          // The key and the menu item open the window or close it; the
          // timer refreshes it and hands the key back once it is closed.
          if (host_.StatisticsVisible()) {
            host_.CloseStatistics();
          } else {
            host_.OpenStatistics();
          }
          StartTimer(kTimerStatistics, 1000);
        } else if constexpr (std::is_same_v<C, cmd::Logout>) {
          host_.CloseSecondaryWindows();
          host_.EndPanel(PanelEnd::kOk);
        } else if constexpr (std::is_same_v<C, cmd::SelectMicrophone>) {
          SelectMicrophone();
        } else if constexpr (std::is_same_v<C, cmd::VolumeSlider>) {
          SetMasterVolumeFromSlider(c.position);
        } else if constexpr (std::is_same_v<C, cmd::DialPad>) {
          ToggleDialPad();
        } else if constexpr (std::is_same_v<C, cmd::GeoMapping>) {
          if (!options_.geoMappingAvailable) {
            // The geo-mapping key stays hidden until a page can be opened.
            LogMessage("IDM_GEO_MAPPING: no geo-mapping page in this panel");
          } else if (host_.OpenGeoMappingPage()) {
            // The page holds the password: it goes after 10 s, whether or
            // not the browser started.
            StartTimer(kTimerGeoMappingCleanup, 10000, true);
          }
        } else if constexpr (std::is_same_v<C, cmd::AudioChanged>) {
          audio_.RestartAudio();
          RefreshAudioKeys();
        } else if constexpr (std::is_same_v<C, cmd::ShutdownRequest>) {
          if (host_.AskYesNo(std::string("Are you sure you wish to shutdown the ") + kProductName +
                                 " Control Panel?",
                             std::string(kProductName) + " Control Panel Shutdown")) {
            host_.Shutdown();
          }
        } else {
          static_assert(C::kOwner != CommandOwner::kWindow, "a window command without handler");
          LogMessage("***WARNING*** %s is not a command of the window (%s): dropped",
                     CommandName(command), OwnerName(C::kOwner));
          return false;
        }
        return true;
      },
      command);
}

void PanelWindowLogic::ToggleMicrophone() {
  if (!audio_.GraphExists()) return;
  if (audio_.IsCaptureStreaming()) {
    audio_.DisableCaptureStreaming();
    SetLook(kKeyMicrophone, kLookMicrophoneOff);
  } else {
    audio_.EnableCaptureStreaming();
    SetLook(kKeyMicrophone, kLookMicrophoneOn);
  }
}

void PanelWindowLogic::SelectMicrophone() {
  if (audio_.AudioPath() == 1) {
    audio_.SetAudioPath(2);
    audio_.ConnectSpeaker();
  } else {
    audio_.SetAudioPath(1);
    audio_.DisconnectSpeaker();
  }
  audio_.RestartAudio();
  RefreshSpeakerKey();
  if (keys_[kKeyMicrophoneSelect].Shown()) {
    SetLook(kKeyMicrophoneSelect,
            audio_.AudioPath() == 1 ? kLookHeadsetMicrophone : kLookSpeakerphoneMicrophone);
  }
}

void PanelWindowLogic::SetMasterVolumeFromSlider(int position) {
  if (keys_[kKeyVolume].disabled) {
    host_.Beep();
    return;
  }
  const int64_t p = std::clamp<int64_t>(position, 0, 100);
  audio_.SetAudioOutputVolume(static_cast<int32_t>(p * 5000 / 100 - 5000));
  sliderPercent_ = static_cast<int>(p);
}

void PanelWindowLogic::ToggleDialPad() {
  if (dialPadOpen_) {
    dialPadOpen_ = false;
    host_.CloseDialPad();
  } else if (IsSelectorKey(hovered_)) {
    dialPadOpen_ = true;
    dialSelector_ = hovered_;
    host_.OpenDialPad(fullScreen_ ? kDialPadFullScreen : kDialPad, dialSelector_, lastDigits_);
  }
}

bool PanelWindowLogic::OnSystemCommand(uint32_t command, uint32_t parameter) {
  KeyChangeScope scope(*this);
  const bool fromKey = parameter == kKeyParameterMarker;
  switch (command) {
    case SC_MAXIMIZE:
      if (!fromKey) {
        SetLook(kKeyMaximise, kLookRestore);
        keys_[kKeyMaximise].command = IDM_RESTORE;
      }
      showState_ = WindowShowState::kMaximised;
      host_.SetShowState(showState_);
      if (caption_) {
        RestoreTaskbar();
      } else if (!taskbarHidden_) {
        taskbarWasVisible_ = host_.HideTaskbar();
        taskbarHidden_ = true;
      }
      ApplyRegion();
      return true;
    case SC_RESTORE:
      if (!fromKey) {
        SetLook(kKeyMaximise, kLookMaximise);
        keys_[kKeyMaximise].command = IDM_MAXIMIZE;
      }
      showState_ = WindowShowState::kNormal;
      host_.SetShowState(showState_);
      RestoreTaskbar();
      ApplyRegion();
      return true;
    case SC_MINIMIZE:
      showState_ = WindowShowState::kMinimised;
      host_.SetShowState(showState_);
      RestoreTaskbar();
      return true;
    case SC_CLOSE:
      host_.DestroyWindow();
      return true;
    default:
      return false;
  }
}

}  // namespace cp

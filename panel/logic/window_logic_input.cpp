// The panel window's keyboard, timers, feature keys and menus (the rest of
// PanelWindowLogic is in window_logic.cpp).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "panel/logic/key_layout.h"
#include "panel/logic/scheme_tables.h"
#include "panel/logic/window_logic.h"
#include "panel/logic/window_logic_scope.h"
#include "runtime/log.h"

namespace cp {

using namespace window_commands;
using namespace control_key;

namespace {

// Client type plays no part here. Since this needs label type 0 and a trunk port needs label type
// 1, a selector is never both, and a default-constructed input counts as local.
bool IsLocalClient(const SelectorMenuInput& in) {
  return in.labelType == 0 && in.system == 0 && in.kind == 0;
}
bool IsTrunkPort(const SelectorMenuInput& in) {
  return in.labelType == 1 && in.kind == 0;
}

}  // namespace

// --- Keyboard ----------------------------------------------------------------------

void PanelWindowLogic::DebugKeyLine(int character, int key) {
  char line[80];
  // The code is printed as a plain character, so for key-down messages the letters read correctly,
  // but numpad plus (0x6B) appears as "k" and numpad minus (0x6D) as "m".
  std::snprintf(line, sizeof line, "Key %c press with Bitmap %d highlighted\n",
                static_cast<char>(character), key);
  host_.DebugOutput(line);
}

bool PanelWindowLogic::OnKeyDown(int virtualKey, int highlightedKey) {
  KeyChangeScope scope(*this);
  const bool selectorHighlighted = IsSelectorKey(highlightedKey);
  if (selectorHighlighted) DebugKeyLine(virtualKey, highlightedKey);
  switch (virtualKey) {
    case kVkReturn:
    // Consumed without any action, so neither key reaches the normal handling.
    case kVkEscape:
      return true;
    case kVkB:
      if (!fullScreen_) ToggleControls();
      return true;
    case kVkC:
      if (!fullScreen_) {
        // Hidden controls are toggled before the caption, so in that state one press of C changes
        // both.
        if (!controlsShown_) ToggleControls();
        ToggleCaption();
      }
      return true;
    case kVkM:
      OnCommand(cmd::Speaker{});
      return true;
    case kVkS:
      ToggleStatusStrip();
      return true;
    case kVkT:
      ToggleAlwaysOnTop();
      return true;
    case kVkNumpadAdd:
    case kVkNumpadSubtract: {
      const int step = virtualKey == kVkNumpadAdd ? 1 : -1;
      // A selector under the pointer takes the step. Anything else, a control key or no key at
      // all, lets it fall through to the master volume.
      if (selectorHighlighted) {
        host_.SelectorVolumeStep(highlightedKey, step);
      } else {
        StepMasterVolume(step);
      }
      return true;
    }
    default:
      return false;
  }
}

bool PanelWindowLogic::OnChar(int character, int highlightedKey) {
  KeyChangeScope scope(*this);
  int step = 0;
  if (character == ',' || character == '<') step = -1;
  if (character == '.' || character == '>') step = 1;
  if (step == 0) return false;
  // Characters step the master volume only when no key is under the pointer (-1). Over a control
  // key they are left to the normal handling, unlike the numpad keys.
  if (highlightedKey < 0) {
    StepMasterVolume(step);
    return true;
  }
  if (IsSelectorKey(highlightedKey)) {
    DebugKeyLine(character, highlightedKey);
    return true;
  }
  return false;
}

// --- Timers ------------------------------------------------------------------------

namespace {

// Maps a timer number to its index in timers_. Numbers outside the table give -1, which makes
// starting or stopping them a no-op and reports them as not running.
int TimerSlot(int timer) {
  const int slot = timer - kFirstTimer;
  return slot >= 0 && slot < kTimerCount ? slot : -1;
}

}  // namespace

void PanelWindowLogic::StartTimer(int timer, uint32_t periodMs, bool once) {
  const int slot = TimerSlot(timer);
  if (slot < 0) return;
  // Starting a running timer replaces its entry and so pushes its deadline back. The sum may wrap
  // past 32 bits; Tick() allows for that.
  timers_[slot] = Timer{true, once, periodMs, clock_.NowMs() + periodMs};
}

void PanelWindowLogic::StopTimer(int timer) {
  const int slot = TimerSlot(timer);
  if (slot >= 0) timers_[slot].running = false;
}

bool PanelWindowLogic::TimerRunning(int timer) const {
  const int slot = TimerSlot(timer);
  return slot >= 0 && timers_[slot].running;
}

void PanelWindowLogic::Tick() {
  const uint32_t now = clock_.NowMs();
  for (int slot = 0; slot < kTimerCount; ++slot) {
    Timer& t = timers_[slot];
    // The signed difference keeps the comparison right across the clock's wrap: with now
    // 0xFFFFFFF0 and due 0x10 it is -32, so the timer waits. This holds for periods below 2^31 ms,
    // about 24 days.
    if (!t.running || static_cast<int32_t>(now - t.dueMs) < 0) continue;
    // One firing however late, like a window timer.
    if (t.once) {
      t.running = false;
    } else {
      // The next deadline counts from now, so missed periods are dropped: with period 50 and due
      // 100, a tick at 230 fires once and sets 280.
      t.dueMs = now + t.periodMs;
    }
    // Fired only after the entry is updated, so a handler that stops or restarts its own timer has
    // the last word.
    FireTimer(kFirstTimer + slot);
  }
}

void PanelWindowLogic::FireTimer(int timer) {
  KeyChangeScope scope(*this);
  switch (timer) {
    case kTimerBlink:
      // The elapsed time passed is a fixed 50, however late the timer fires.
      host_.BlinkTick(50);
      break;
    // Listed so that this timer does not reach the default case, which would forward it to the
    // host.
    case kTimerIdle:
      break;
    case kTimerConnectionWatchdog:
      if (session_.IsLoggedIn() && !session_.CheckConnection()) {
        // Stopped before the panel is ended, so a later tick cannot ask for the end a second time.
        StopTimer(kTimerConnectionWatchdog);
        host_.EndPanel(PanelEnd::kOk);
      }
      break;
    case kTimerStatistics:
      if (host_.StatisticsVisible()) {
        host_.RefreshStatistics();
      } else {
        // Not visible means the operator closed the window. It is destroyed here, its key is made
        // available again where controls may show, and the timer ends itself.
        host_.CloseStatistics();
        if (!options_.noControls && !fullScreen_) {
          ResetKey(kKeyStatistics);
          ShowKey(kKeyStatistics);
        }
        StopTimer(kTimerStatistics);
      }
      break;
    case kTimerVoiceActivity:
      if (session_.IsLoggedIn()) session_.ReportVoiceActivity();
      break;
    case kTimerDeviceChange:
      host_.PostCommand(cmd::AudioChanged{});
      break;
    default:
      host_.TimerFired(timer);
      break;
  }
}

// Arrivals at 0, 200 and 400 ms each restart the same one-shot timer, so a single AudioChanged is
// posted by the first tick at or after 900 ms.
bool PanelWindowLogic::OnDeviceChange(uint32_t eventType, uint32_t deviceType) {
  if (deviceType != kDeviceTypeInterface) return false;
  if (eventType == kDeviceArrival) {
    LogMessage("Device Change Event: Device Arrival for Device Interface");
  } else if (eventType == kDeviceRemoveComplete) {
    LogMessage("Device Change Event: Device Remove Complete for Device Interface");
  } else {
    return false;
  }
  // A burst of changes restarts the audio once, after the last one settles.
  StartTimer(kTimerDeviceChange, 500, true);
  return true;
}

bool PanelWindowLogic::OnQueryEndSession() {
  if (!options_.hardwareModel) return true;
  // Hardware models refuse the session end and queue their own shutdown request instead.
  host_.PostCommand(cmd::ShutdownRequest{});
  return false;
}

// --- Feature keys and hovering ------------------------------------------------------

void PanelWindowLogic::RefreshFeatureKeys(const ClientOptions& own,
                                          const VersionRecord& serverVersion, bool hasNextPage,
                                          bool notFirstPage) {
  KeyChangeScope scope(*this);
  const bool olderThan4 = VersionPartsBelow(serverVersion, 4, 0, 0, 0);
  auto feature = [&](int bit) { return own.GetFeaturePermission(bit, olderThan4); };
  // Keys are set both ways, so a permission that has been withdrawn hides its key again at the
  // next refresh.
  auto set = [&](int key, bool shown) { SetKeyShown(key, shown); };
  set(kKeyPartyLine, feature(kFeaturePartyLineAdmin));
  set(kKeyAssignment, feature(kFeatureSelectorAssignment));
  set(kKeyArrangement, feature(kFeatureSelectorArrange));
  set(kKeyGeoMapping, options_.geoMappingAvailable && feature(kFeatureGeoMapping));
  set(kKeyRevealInactive, feature(kFeatureRevealInactive));
  set(kKeyNextPage, hasNextPage);
  set(kKeyPreviousPage, notFirstPage);
  set(kKeySelectorVolumeReset, feature(kFeatureSelectorVolume));
  const bool hideDisabled = own.hideDisabledSelectors();
  SetLook(kKeyRevealInactive, hideDisabled ? kLookInactiveHidden : kLookRevealInactive);
  // Taken afresh from the client's own option, so an earlier value does not survive a refresh.
  revealInactive_ = !hideDisabled;
}

void PanelWindowLogic::OnTouchPointer(int key, bool keyDisabled, const ClientOptions& own) {
  if (!touchScreen_) return;
  KeyChangeScope scope(*this);
  if (IsSelectorKey(key)) {
    // The three keys are worked out only when the pointer reaches a different selector.
    if (key == hovered_) return;
    hovered_ = key;
    const bool volume = !keyDisabled && own.GetFeaturePermission(kFeatureSelectorVolume);
    const bool dial = !keyDisabled && own.GetFeaturePermission(kFeatureDialPad);
    SetKeyShown(kKeySelectorVolumeUp, volume);
    SetKeyShown(kKeySelectorVolumeDown, volume);
    SetKeyShown(kKeyDialPad, dial);
    return;
  }
  // Moving onto one of these keys keeps the selector and the keys as they are; otherwise they
  // would vanish just as the operator reached for them.
  if (key == kKeySelectorVolumeUp || key == kKeySelectorVolumeDown || key == kKeyDialPad) return;
  if (hovered_ < 0) return;
  hovered_ = -1;
  HideKey(kKeySelectorVolumeUp);
  HideKey(kKeySelectorVolumeDown);
  HideKey(kKeyDialPad);
}

std::vector<MenuItem> PanelWindowLogic::OnRightButton(int key, const SelectorMenuInput& selector) {
  // Recorded before the hardware check, so it changes even when no menu results.
  hovered_ = key;
  if (options_.hardwareModel) return {};
  return IsSelectorKey(key) ? SelectorMenu(selector) : PanelMenu();
}

void PanelWindowLogic::OnDial(const std::string& digits) {
  // With no digits or no valid selector nothing is dialled and the remembered digits stay, but the
  // pad still closes.
  if (!digits.empty() && IsSelectorKey(dialSelector_)) {
    lastDigits_ = digits;
    host_.Dial(dialSelector_, digits);
  }
  // Cleared before the host closes the pad, so OnDialPadDigits() ignores any text reported during
  // the close.
  dialPadOpen_ = false;
  host_.CloseDialPad();
}

// --- Menus --------------------------------------------------------------------------

std::vector<MenuItem> PanelWindowLogic::PanelMenu() const {
  const bool volumeEnabled = !keys_[kKeyVolume].disabled;
  // With caption and controls both shown only Compact is enabled, with one of them both Compact
  // and Expand, with neither only Expand, and in full screen none. Maximize follows Compact.
  const bool compactable = !fullScreen_ && (caption_ || controlsShown_);
  return {
      {IDM_MICROPHONE, "Microphone On/Off\tEnter", !keys_[kKeyMicrophone].disabled, false},
      {IDM_SPEAKER, "Speaker On/Off\tM", !keys_[kKeySpeaker].disabled, false},
      {IDM_MASTER_VOLUME_UP, "Master Volume +\t+.>",
       volumeEnabled && audio_.OutputVolume() < kMasterVolumeMax, false},
      {IDM_MASTER_VOLUME_DOWN, "Master Volume -\t-,<",
       volumeEnabled && audio_.OutputVolume() > kMasterVolumeMin, false},
      {IDM_SELECTOR_VOLUME_RESET, "Selector Volume Reset", true, false},
      {IDM_ALWAYS_ON_TOP, "Always on Top\tT", true, alwaysOnTop_},
      {IDM_STATUS_WINDOW, "Status Window\tS", true, statusStrip_},
      {IDM_STATISTICS, "Statistics", true, false},
      {IDM_COMPACT, "Compact\tC,B", compactable, false},
      {IDM_EXPAND, "Expand\tC,B", !fullScreen_ && !(caption_ && controlsShown_), false},
      {IDM_RESTORE, "Restore", false, false},
      {IDM_MINIMIZE, "Minimize", !fullScreen_, false},
      {IDM_MAXIMIZE, "Maximize", compactable, false},
      {IDM_LOGOUT, "Logout", true, false},
      {IDM_CLOSE, "Close", true, false},
      {IDM_ABOUT, "About ...", true, false},
  };
}

std::vector<MenuItem> PanelWindowLogic::SelectorMenu(const SelectorMenuInput& in) const {
  const bool local = IsLocalClient(in);
  const bool trunk = IsTrunkPort(in);
  // The text names what the item would do, so it turns to "Enable" when logins are currently
  // disabled. Without a local client and the operator's own permission it stays greyed with the
  // default text.
  MenuItem login{IDM_CLIENT_LOGIN, "Disable Client Login", false, false};
  if (local && in.mayControlClientLogins) {
    login.enabled = true;
    if (in.clientLoginDisabled) login.text = "Enable Client Login";
  }
  // Dial-pad types lie inside the disconnect range 100 to 149: a local type 104 gets both items,
  // type 120 only Disconnect. A trunk port gets both whatever its type, and a disabled key greys
  // neither.
  const int type = in.clientType;
  return {
      {IDM_SELECTOR_VOLUME_UP, "Selector Volume +\t+.>", !in.keyDisabled, false},
      {IDM_SELECTOR_VOLUME_DOWN, "Selector Volume -\t-.>", !in.keyDisabled, false},
      {IDM_RELEASE_REMOTE_TALK_MENU, "Release Remote Talk", local && !in.keyDisabled, false},
      login,
      {IDM_DIAL_PAD, "Dial Pad", (local && (type == 101 || type == 104 || type == 105)) || trunk,
       false},
      {IDM_DISCONNECT, "Disconnect", (local && type >= 100 && type <= 149) || trunk, false},
  };
}

}  // namespace cp

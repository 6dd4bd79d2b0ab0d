// CSelectorPanel: the selector keys of one panel window (the main window or
// the split-screen window) and everything they do: talk and listen
// requests, microphone and speaker dimming, group push-to-talk, rebuilding
// the keys from the configuration, the server's indications, selector volume
// and the per-selector actions. The editing modes and hot keys live in
// CEditingModes (owned here) and HotKeyTable (in the shared sets).
//
// How a front-end drives it (everything on the user-interface thread):
//  - Creation: one per window with its SelectorPanelEnvironment (the main
//    window with splitWindow false; the split-screen window, created when
//    the panel asks through IPanelServices::CreateSplitWindow, with true).
//    Call RebuildSelectors() once at window start-up; it ends by asking the
//    window to lay out its keys (IPanelServices::LayOutKeys).
//  - Pointer down on selector key i: PressKey(i, x, y); pointer up:
//    ReleaseKey(i, inside). Every key report comes back through
//    IPanelServices::PostCommand as a cmd::SelectorKey.
//  - The window's command queue hands it every command whose owner is the
//    selector logic (OwnerOf, panel_command.h) through HandleCommand(): the
//    session's panel commands for the selectors, the editing-mode keys, the
//    selector context-menu commands and the hot keys. A
//    cmd::PartyLineMembers carries the stored response.
//  - Keyboard hook: each key event goes to sets.hotKeys.OnKeyEvent(); turn
//    the number it returns (if any) into its command with ParseCommand, post
//    that to the main window's queue and consume the event when it says so.
//  - Blink timer (50 ms): AdvanceBlink(50) and redraw the keys it returns.
//    Any periodic timer: Modes().Tick() fires the party-line highlight
//    (100 ms) and the editing-mode time-out (20 s) on the injected clock.
//  - Pointer over / right click on selector key i: SetHoveredSelector(i).
//  - Left click on the background in a place mode: Modes().BackgroundClick
//    (y, client height - bottom bar height). A selector chosen in the
//    assignment window: Modes().NewSelector(label, mode). The dial pad's
//    "Dial": Dial(i, digits).
//  - With group push-to-talk the microphone key's command (cmd::Microphone)
//    belongs here: HandleCommand() takes it, with the key's state (held
//    down = on, released = off) or, from the menu, as a toggle.
//    SetGroupPttMicrophone() is the same without a command.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/bit_set.h"
#include "config/configuration_data.h"
#include "panel/logic/editing_modes.h"
#include "panel/logic/panel_key.h"
#include "panel/logic/panel_services.h"
#include "panel/logic/panel_types.h"
#include "panel/logic/selector_sets.h"
#include "runtime/clock.h"

namespace cp {

// The numbers of the selector side's commands, for the edges that speak in
// numbers (menus, the headless console); inside the panel the commands are
// typed (panel_command.h).
namespace selector_commands {
inline constexpr uint32_t IDM_SELECTOR_KEY = 32779;  // index | state << 16
inline constexpr uint32_t IDM_PARTY_LINE_MODE = 32884;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_UP = 32891;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_DOWN = 32892;
inline constexpr uint32_t IDM_RELEASE_REMOTE_TALK_MENU = 32894;
inline constexpr uint32_t IDM_CLIENT_LOGIN_ENABLE = 32898;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_UP_KEY = 32906;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_DOWN_KEY = 32907;
inline constexpr uint32_t IDM_SELECTOR_VOLUME_RESET = 32909;
inline constexpr uint32_t IDM_DISCONNECT = 32910;
inline constexpr uint32_t IDM_ASSIGNMENT_MODE = 33015;
inline constexpr uint32_t IDM_ARRANGE_MODE = 33016;
inline constexpr uint32_t IDM_REVEAL_INACTIVE_SELECTORS_BUTTON = 33018;
}  // namespace selector_commands

// Blink rates of the server's indications (on, off in ms).
inline constexpr uint32_t kCallBlinkMs = 250;

// What one window needs to know that does not change while it lives.
struct SelectorPanelEnvironment {
  CConfigurationData& config;
  PanelSelectorSets& sets;
  IPanelServices& services;
  const IClock& clock;
  int ownClient = 0;
  bool splitWindow = false;
  bool groupPtt = false;
  bool noCallNotification = false;
  // The server is older than 4.0.0.125: row and page breaks are blank keys.
  bool emptyPositionsAsBlank = false;
};

class CSelectorPanel {
 public:
  explicit CSelectorPanel(const SelectorPanelEnvironment& env);
  CSelectorPanel(const CSelectorPanel&) = delete;
  CSelectorPanel& operator=(const CSelectorPanel&) = delete;

  // --- Keys ------------------------------------------------------------
  // Selector key of index i, which must be 0-1099. The press and command
  // entry points below check their indices themselves.
  PanelKey& Key(int i) { return keys_[static_cast<size_t>(i)]; }
  const PanelKey& Key(int i) const { return keys_[static_cast<size_t>(i)]; }
  void PressKey(int i, int x, int y);
  // A press in a given zone (0-2), for front-ends without pointer
  // coordinates.
  void PressKeyInZone(int i, int zone);
  void PressKeyWithoutPoint(int i);
  // The pointer let go of key i; `inside` says whether it was still over the
  // key. A locked key (editing modes) reports only a release inside it, so
  // sliding off picks nothing; the parts a press holds end either way.
  void ReleaseKey(int i, bool inside = true);
  // Blink tick: advances every blinking key; returns the selector indices
  // whose lit phase changed.
  std::vector<int> AdvanceBlink(uint32_t elapsedMs);

  // The window's range of selector indices: [First, End).
  int FirstSelector() const { return first_; }
  int EndSelector() const { return end_; }

  // --- Commands ----------------------------------------------------------
  // Handles a command whose owner is the selector logic; false (with a log
  // line) for any other kind, and for the microphone key without group
  // push-to-talk or in the split-screen window.
  bool HandleCommand(const Command& command);

  void RebuildSelectors();
  void SelectorKeyChanged(int i, uint8_t state);
  void SetSelectorRequests(int i, bool talkChanged, bool talkOn, bool listenChanged, bool listenOn);
  // Group push-to-talk: on requests talk and listen for every marked
  // selector and switches the microphone on; off switches the microphone off,
  // releases what the group talk switched on and clears the marks. Nothing
  // without group push-to-talk, nor when already in that state.
  void SetGroupPttMicrophone(bool on);
  void ToggleGroupPttMicrophone() { SetGroupPttMicrophone(!groupMicrophoneOn_); }
  bool GroupPttMicrophoneOn() const { return groupMicrophoneOn_; }
  void ConfigurationChanged();
  void SelectorStatus(int label, int status, bool on);
  void CallNotificationOn(int label);
  void CallNotificationOff(int label);
  void ReleaseRemoteTalk(int label);
  void ReleaseRemoteListen(int label);
  void LabelIndication(int label, bool on);
  void RevealInactiveSelectors();

  // --- Per-selector actions (hovered selector) ---------------------------
  void SetHoveredSelector(int i) { hovered_ = (i >= 0 && i < kMaxSelectors) ? i : -1; }
  int HoveredSelector() const { return hovered_; }
  // 5006 for the hovered selector's label; step +1 or -1.
  void SelectorVolumeStep(int step);
  void SelectorVolumeReset();
  void ToggleClientLogin();
  void ReleaseRemoteTalkOfHovered();
  void DisconnectHovered();
  // The dial pad's "Dial" for selector i.
  void Dial(int i, std::string_view digits);

  // --- State ---------------------------------------------------------------
  uint8_t StateByte(int i) const { return stateBytes_[static_cast<size_t>(i)]; }
  bool IsTalking(int i) const { return talkingSelectors_.TestBit(static_cast<uint32_t>(i)); }
  bool IsListening(int i) const { return listeningSelectors_.TestBit(static_cast<uint32_t>(i)); }
  int ActiveTalkCount() const { return activeTalkCount_; }
  int DimmingTalkCount() const { return dimmingTalkCount_; }
  bool Refreshing() const { return refreshing_; }
  bool IsCalling(int label) const;
  bool IsIndicated(int label) const;
  bool RevealState() const { return reveal_; }
  CEditingModes& Modes() { return modes_; }
  const CEditingModes& Modes() const { return modes_; }
  const SelectorPanelEnvironment& Environment() const { return env_; }

 private:
  friend class CEditingModes;

  void Post(const std::optional<KeyReport>& report);
  bool InRange(int i) const { return i >= first_ && i < end_; }
  void ComputeRange(const SelectorConfiguration& record);
  // Rebuild of one selector; `connected*` are the connection state sets.
  void RebuildOne(int i, const SelectorEntry& entry, const ClientOptions& own, bool keysEnabled,
                  bool partyLineColours, const BitSet& clients, const BitSet& systems);
  void ReleaseLeftoverRestores();
  // Applies the label indications of indicatedLabels to the keys.
  void ReapplyLabelIndications();
  void ApplyLabelIndication(int label, bool on);
  // Blinks the talk-capable keys of the calling labels again.
  void ReapplyCallNotifications();
  int FirstTalkSelectorOf(int label) const;
  bool IsVideoSource(int label) const;
  void SendSelectorRequest(uint16_t id, SelectorAssignment w);
  // Handlers of the kinds that need more than one call.
  void OnSelectorKey(const cmd::SelectorKey& c);
  void OnRebuild(const cmd::Rebuild& c, bool& forward);
  bool OnMicrophone(const cmd::Microphone& c);
  void OnHotKey(const cmd::HotKey& c);

  SelectorPanelEnvironment env_;
  std::vector<PanelKey> keys_;
  std::array<uint8_t, kMaxSelectors> stateBytes_{};
  // Keys locked on by their selector flags; they stay locked when an
  // editing mode unlocks the others.
  std::array<bool, kMaxSelectors> lockedOn_{};
  BitSet talkingSelectors_{kMaxSelectors};
  BitSet listeningSelectors_{kMaxSelectors};
  int activeTalkCount_ = 0;
  int dimmingTalkCount_ = 0;
  BitSet callingLabels_{kLabelSetBits};
  BitSet indicatedLabels_{kLabelSetBits};
  bool refreshing_ = false;
  // Refreshes whose own rebuild has not run yet; refreshing ends with the
  // last of them.
  int refreshRebuildsPending_ = 0;
  // The labels this window's keys carried when its refresh began. The
  // shared restore sets hold them too, but the server's restore messages
  // may replace those sets while the refresh runs; these let the window's
  // own keys find their states again whatever arrived meanwhile.
  BitSet refreshTalkLabels_{kLabelSetBits};
  BitSet refreshListenLabels_{kLabelSetBits};
  bool groupMicrophoneOn_ = false;
  int hovered_ = -1;
  bool reveal_ = false;
  int first_ = 0;
  int end_ = 0;
  CEditingModes modes_;
};

}  // namespace cp

// CEditingModes: the editing modes of a panel window — party-line
// membership, selector assignment and selector arrangement — in which the
// selector keys pick selectors instead of switching talk and listen. Owned by
// its CSelectorPanel; its two timers run on the panel's injected clock and
// fire from Tick().
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "panel/logic/panel_types.h"
#include "runtime/stopwatch.h"

namespace cp {

class CSelectorPanel;

enum class PanelMode : uint8_t {
  kNormal = 0,
  kPartyLinePick = 1,
  kPartyLineEdit = 2,
  kAssignPick = 3,
  kAssignPlace = 4,
  kArrangePick = 5,
  kArrangePlace = 6,
};

// One entry of a party-line membership list.
struct MembershipEntry {
  uint16_t clientIndex = 0;
  uint8_t flags = 0;
};

class CEditingModes {
 public:
  static constexpr int kHighlightTimer = 10005;
  static constexpr uint32_t kHighlightPeriodMs = 100;
  static constexpr int kTimeoutTimer = 10007;
  static constexpr uint32_t kTimeoutMs = 20000;
  static constexpr size_t kMaxMembers = 2000;
  // Control keys of the modes and the look each takes when its mode is left.
  static constexpr int kPartyLineKey = 13;
  static constexpr int kAssignmentKey = 14;
  static constexpr int kArrangeKey = 15;
  static constexpr int kPartyLineLeaveLook = 1011;
  static constexpr int kAssignmentLeaveLook = 1019;
  static constexpr int kArrangeLeaveLook = 1023;
  // Member colours when the party line has none: black on white.
  static constexpr uint32_t kMemberText = 0x000000;
  static constexpr uint32_t kMemberBackground = 0xFFFFFF;

  explicit CEditingModes(CSelectorPanel& panel);

  PanelMode Mode() const { return mode_; }
  bool IsNormal() const { return mode_ == PanelMode::kNormal; }
  bool IsAssignOrArrange() const;
  int SelectedSelector() const { return selected_; }
  int PartyLineLabel() const { return partyLineLabel_; }
  uint32_t HighlightCounter() const { return highlightCounter_; }
  bool MemberFlag(int i) const { return memberFlags_[static_cast<size_t>(i)] != 0; }
  const std::vector<MembershipEntry>& MembershipList() const { return members_; }
  bool TimerRunning(int timer) const;

  // Control keys 13, 14, 15.
  void PartyLineModeKey();
  void AssignmentModeKey();
  void ArrangeModeKey();
  // A selector key report while not Normal.
  void OnSelectorKey(int i);
  // The party-line membership response (u16 label, u16 count, 10-byte
  // entries); ignored outside PartyLineEdit.
  void OnPartyLineMembers(std::span<const uint8_t> response);
  // Left click on the window background at `y` in a place mode; `boundary`
  // is the client height minus the bottom bar height.
  void BackgroundClick(int y, int boundary);
  // A selector chosen in the assignment window (mode 1, 2 or 3).
  void NewSelector(int label, int selectorMode);

  // Fires the timers that are due on the injected clock.
  void Tick();
  // The window's timers, for a front-end that runs them itself.
  void OnHighlightTimer();
  void OnTimeoutTimer();

  // Configuration refresh: leaves a party-line mode without committing.
  void LeavePartyLineForRefresh();
  // After a rebuild: an assignment or arrangement mode returns to its pick
  // state.
  void ReturnToPick();

  // Payload of the membership update (4 + 10 x count bytes).
  std::vector<uint8_t> MembershipPayload() const;

 private:
  void LeaveOtherMode();
  void EnterCommon();
  void LockAll(bool lock);
  void Leave(bool rebuild);
  void LeavePartyLine(bool commit, bool rebuild);
  void PickPartyLine(int i, int label);
  void Commit();
  void PlaceAt(int target);
  void SendSelectors();
  void RestartTimeout();
  void SetMemberColours(int i, bool member);
  void AppendMember(uint16_t clientIndex, uint8_t flags);
  bool IsMemberCandidate(int label, int* clientIndex) const;

  CSelectorPanel& panel_;
  PanelMode mode_ = PanelMode::kNormal;
  int selected_ = -1;
  int partyLineLabel_ = -1;
  uint32_t highlightCounter_ = 0;
  std::array<uint8_t, kMaxSelectors> memberFlags_{};
  int memberListLabel_ = 0;
  std::vector<MembershipEntry> members_;
  Stopwatch highlightWatch_;
  Stopwatch timeoutWatch_;
  bool highlightRunning_ = false;
  bool timeoutRunning_ = false;
};

}  // namespace cp

#include "panel/logic/editing_modes.h"

#include <algorithm>

#include "config/configuration_data.h"
#include "panel/logic/selector_labels.h"
#include "panel/logic/selector_panel.h"
#include "runtime/log.h"
#include "session/protocol/message_ids.h"

namespace cp {

using namespace selector_commands;
using selector_detail::KeyLabel;

namespace {

constexpr int kPartyLineKind = 1;
constexpr int kFirstMemberClientType = 50;  // device interfaces and SIP devices
constexpr int kLastMemberClientType = 149;
constexpr uint8_t kCommittedMemberFlags = 3;
constexpr size_t kMembershipEntryBytes = 10;

uint16_t ReadU16(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

}  // namespace

CEditingModes::CEditingModes(CSelectorPanel& panel)
    : panel_(panel), highlightWatch_(panel.env_.clock), timeoutWatch_(panel.env_.clock) {}

bool CEditingModes::IsAssignOrArrange() const {
  return mode_ == PanelMode::kAssignPick || mode_ == PanelMode::kAssignPlace ||
         mode_ == PanelMode::kArrangePick || mode_ == PanelMode::kArrangePlace;
}

bool CEditingModes::TimerRunning(int timer) const {
  if (timer == kHighlightTimer) return highlightRunning_;
  if (timer == kTimeoutTimer) return timeoutRunning_;
  return false;
}

void CEditingModes::RestartTimeout() {
  timeoutWatch_.Set(kTimeoutMs);
  timeoutRunning_ = true;
}

void CEditingModes::LockAll(bool lock) {
  for (int i = 0; i < kMaxSelectors; ++i) {
    PanelKey& k = panel_.Key(i);
    if (lock) {
      k.locked = true;
      k.indication = false;
    } else {
      k.locked = panel_.lockedOn_[static_cast<size_t>(i)];
    }
  }
}

// --- Control keys ----------------------------------------------------------

void CEditingModes::PartyLineModeKey() {
  switch (mode_) {
    case PanelMode::kPartyLinePick:
      LeavePartyLine(false, false);
      return;
    case PanelMode::kPartyLineEdit:
      LeavePartyLine(true, false);
      return;
    default:
      LeaveOtherMode();
      break;
  }
  mode_ = PanelMode::kPartyLinePick;
  selected_ = -1;
  LockAll(true);
  highlightWatch_.Set(kHighlightPeriodMs);
  highlightRunning_ = true;
  RestartTimeout();
}

// Leaves the place and pick modes of another key before a mode starts (a
// party-line mode is left without committing).
void CEditingModes::LeaveOtherMode() {
  switch (mode_) {
    case PanelMode::kPartyLinePick:
    case PanelMode::kPartyLineEdit:
      LeavePartyLine(false, true);
      break;
    case PanelMode::kAssignPick:
    case PanelMode::kAssignPlace:
    case PanelMode::kArrangePick:
    case PanelMode::kArrangePlace:
      Leave(true);
      break;
    case PanelMode::kNormal:
      break;
  }
}

void CEditingModes::AssignmentModeKey() {
  if (mode_ == PanelMode::kAssignPick || mode_ == PanelMode::kAssignPlace) {
    Leave(true);
    return;
  }
  LeaveOtherMode();
  LockAll(true);
  if (panel_.env_.services.ShowSelectorAssignmentWindow()) {
    mode_ = PanelMode::kAssignPick;
    selected_ = -1;
  }
  // Also without the window: the time-out then unlocks the keys again.
  RestartTimeout();
}

void CEditingModes::ArrangeModeKey() {
  if (mode_ == PanelMode::kArrangePick || mode_ == PanelMode::kArrangePlace) {
    Leave(true);
    return;
  }
  LeaveOtherMode();
  LockAll(true);
  mode_ = PanelMode::kArrangePick;
  selected_ = -1;
  RestartTimeout();
}

// --- Leaving -----------------------------------------------------------------

void CEditingModes::Leave(bool rebuild) {
  const bool assignment = mode_ == PanelMode::kAssignPick || mode_ == PanelMode::kAssignPlace;
  IPanelServices& s = panel_.env_.services;
  timeoutRunning_ = false;
  highlightRunning_ = false;
  if (selected_ >= 0) panel_.Key(selected_).highlight = false;
  selected_ = -1;
  if (assignment) s.CloseSelectorAssignmentWindow();
  mode_ = PanelMode::kNormal;
  panel_.ReapplyLabelIndications();
  panel_.ReapplyCallNotifications();
  LockAll(false);
  if (assignment) {
    s.SetControlKeyLook(kAssignmentKey, kAssignmentLeaveLook);
  } else {
    // The arrangement mode, or a failed start of the assignment mode.
    s.SetControlKeyLook(kArrangeKey, kArrangeLeaveLook);
  }
  if (rebuild) panel_.RebuildSelectors();
}

void CEditingModes::LeavePartyLine(bool commit, bool rebuild) {
  if (commit && mode_ == PanelMode::kPartyLineEdit) Commit();
  timeoutRunning_ = false;
  highlightRunning_ = false;
  if (selected_ >= 0) panel_.Key(selected_).highlight = false;
  selected_ = -1;
  mode_ = PanelMode::kNormal;
  panel_.ReapplyLabelIndications();
  LockAll(false);
  panel_.env_.services.SetControlKeyLook(kPartyLineKey, kPartyLineLeaveLook);
  if (rebuild) panel_.RebuildSelectors();
}

void CEditingModes::LeavePartyLineForRefresh() {
  if (mode_ == PanelMode::kPartyLinePick || mode_ == PanelMode::kPartyLineEdit) {
    LeavePartyLine(false, false);
  }
}

void CEditingModes::ReturnToPick() {
  if (mode_ == PanelMode::kAssignPlace || mode_ == PanelMode::kArrangePlace) {
    if (selected_ >= 0) panel_.Key(selected_).highlight = false;
    selected_ = -1;
    mode_ = mode_ == PanelMode::kAssignPlace ? PanelMode::kAssignPick : PanelMode::kArrangePick;
  }
}

// --- Timers ------------------------------------------------------------------

void CEditingModes::Tick() {
  if (highlightRunning_ && highlightWatch_.Expired()) {
    highlightWatch_.Restart();
    OnHighlightTimer();
  }
  if (timeoutRunning_ && timeoutWatch_.Expired()) OnTimeoutTimer();
}

void CEditingModes::OnHighlightTimer() {
  if (mode_ != PanelMode::kPartyLineEdit) return;
  // On 500 ms, off 4500 ms.
  const uint32_t value = highlightCounter_;
  highlightCounter_ += kHighlightPeriodMs;
  if (selected_ < 0) return;
  if (value == 400) panel_.Key(selected_).highlight = false;
  if (value == 4900) {
    panel_.Key(selected_).highlight = true;
    highlightCounter_ = 0;
  }
}

void CEditingModes::OnTimeoutTimer() {
  switch (mode_) {
    case PanelMode::kPartyLinePick:
    case PanelMode::kPartyLineEdit:
      LeavePartyLine(false, true);
      break;
    default:
      Leave(true);
      break;
  }
}

// --- Key reports -------------------------------------------------------------

void CEditingModes::OnSelectorKey(int i) {
  if (mode_ == PanelMode::kNormal || i < 0 || i >= kMaxSelectors) return;
  RestartTimeout();
  const int label = KeyLabel(panel_.Key(i));
  switch (mode_) {
    case PanelMode::kPartyLinePick: {
      const std::optional<LabelInfo> info = panel_.env_.config.GetLabelInfo(label);
      if (info && info->Kind() == kPartyLineKind) PickPartyLine(i, label);
      break;
    }
    case PanelMode::kPartyLineEdit: {
      const std::optional<LabelInfo> info = panel_.env_.config.GetLabelInfo(label);
      if (!info) break;
      if (IsMemberCandidate(label, nullptr)) {
        uint8_t& flag = memberFlags_[static_cast<size_t>(i)];
        flag = flag ? 0 : 1;
        SetMemberColours(i, flag != 0);
      } else if (info->Kind() == kPartyLineKind) {
        Commit();
        if (label == partyLineLabel_) {
          LeavePartyLine(false, false);
        } else {
          PickPartyLine(i, label);
        }
      }
      break;
    }
    case PanelMode::kAssignPick:
    case PanelMode::kArrangePick:
      selected_ = i;
      panel_.Key(i).highlight = true;
      mode_ = mode_ == PanelMode::kAssignPick ? PanelMode::kAssignPlace : PanelMode::kArrangePlace;
      break;
    case PanelMode::kAssignPlace:
    case PanelMode::kArrangePlace:
      PlaceAt(i);
      break;
    case PanelMode::kNormal:
      break;
  }
}

// --- Party-line membership -----------------------------------------------------

bool CEditingModes::IsMemberCandidate(int label, int* clientIndex) const {
  const std::optional<LabelInfo> info = panel_.env_.config.GetLabelInfo(label);
  if (!info || info->Kind() != 0) return false;
  if (info->ClientType() < kFirstMemberClientType || info->ClientType() > kLastMemberClientType) {
    return false;
  }
  if (clientIndex != nullptr) *clientIndex = info->Index();
  return true;
}

void CEditingModes::PickPartyLine(int i, int label) {
  highlightCounter_ = 0;
  partyLineLabel_ = label;
  selected_ = i;
  mode_ = PanelMode::kPartyLineEdit;
  panel_.Key(i).highlight = true;
  panel_.env_.services.SendRequest(ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST,
                                   static_cast<uint32_t>(label), {}, false);
}

void CEditingModes::SetMemberColours(int i, bool member) {
  PanelKey& k = panel_.Key(i);
  if (!member) {
    k.textColour = 0;
    k.backgroundColour = 0;
    return;
  }
  int32_t text = 0, background = 0;
  panel_.env_.config.GetLabelColours(partyLineLabel_, text, background);
  if (text == 0 && background == 0) {
    k.textColour = kMemberText;
    k.backgroundColour = kMemberBackground;
  } else {
    k.textColour = static_cast<uint32_t>(text);
    k.backgroundColour = static_cast<uint32_t>(background);
  }
}

void CEditingModes::AppendMember(uint16_t clientIndex, uint8_t flags) {
  if (members_.size() >= kMaxMembers) {
    LogMessage("***WARNING*** Party-line membership list full (%zu entries): client %u dropped",
               kMaxMembers, static_cast<unsigned>(clientIndex));
    return;
  }
  members_.push_back(MembershipEntry{clientIndex, flags});
}

void CEditingModes::OnPartyLineMembers(std::span<const uint8_t> response) {
  if (mode_ != PanelMode::kPartyLineEdit) return;
  if (response.size() < 4) {
    LogMessage("***WARNING*** Party-line membership response of %zu bytes dropped: too short",
               response.size());
    return;
  }
  const uint16_t label = ReadU16(response, 0);
  const size_t count = ReadU16(response, 2);
  if (4 + count * kMembershipEntryBytes > response.size()) {
    LogMessage("***WARNING*** Party-line membership response dropped: %zu entries in %zu bytes",
               count, response.size());
    return;
  }
  CConfigurationData& config = panel_.env_.config;
  memberFlags_.fill(0);
  members_.clear();
  memberListLabel_ = label;
  for (size_t n = 0; n < count; ++n) {
    const size_t off = 4 + n * kMembershipEntryBytes;
    const uint16_t clientIndex = ReadU16(response, off);
    const uint8_t flags = response[off + 2];
    const int clientLabel = config.LabelAt(0, 0, 0, clientIndex);
    int selector = -1;
    if (clientLabel >= 0) {
      for (int i = panel_.first_; i < panel_.end_; ++i) {
        if (KeyLabel(panel_.Key(i)) == clientLabel) {
          selector = i;
          break;
        }
      }
    }
    if (selector >= 0) {
      memberFlags_[static_cast<size_t>(selector)] = 1;
    } else {
      AppendMember(clientIndex, flags);
    }
  }
  for (int i = 0; i < kMaxSelectors; ++i) {
    if (!memberFlags_[static_cast<size_t>(i)]) continue;
    int32_t text = 0, background = 0;
    config.GetLabelColours(KeyLabel(panel_.Key(i)), text, background);
    if (text == 0 && background == 0) SetMemberColours(i, true);
  }
}

std::vector<uint8_t> CEditingModes::MembershipPayload() const {
  std::vector<uint8_t> out;
  out.reserve(4 + members_.size() * kMembershipEntryBytes);
  auto put16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(static_cast<uint16_t>(memberListLabel_));
  put16(static_cast<uint16_t>(members_.size()));
  for (const MembershipEntry& e : members_) {
    put16(e.clientIndex);
    out.push_back(e.flags);
    out.insert(out.end(), 7, 0);
  }
  return out;
}

void CEditingModes::Commit() {
  CConfigurationData& config = panel_.env_.config;
  if (memberListLabel_ != partyLineLabel_) {
    // No membership of this party line has arrived: sending the list would
    // overwrite another party line's members.
    LogMessage("***WARNING*** Party-line membership of label %d not sent: no response received",
               partyLineLabel_);
  } else {
    for (int i = 0; i < kMaxSelectors; ++i) {
      if (!memberFlags_[static_cast<size_t>(i)]) continue;
      int clientIndex = 0;
      if (IsMemberCandidate(KeyLabel(panel_.Key(i)), &clientIndex)) {
        AppendMember(static_cast<uint16_t>(clientIndex), kCommittedMemberFlags);
      }
    }
    const std::vector<uint8_t> payload = MembershipPayload();
    panel_.env_.services.SendRequest(ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE,
                                     static_cast<uint32_t>(memberListLabel_), payload, true);
  }
  if (selected_ >= 0) panel_.Key(selected_).highlight = false;
  for (int i = 0; i < kMaxSelectors; ++i) {
    if (!memberFlags_[static_cast<size_t>(i)]) continue;
    int32_t text = 0, background = 0;
    config.GetLabelColours(KeyLabel(panel_.Key(i)), text, background);
    if (text == 0 && background == 0) SetMemberColours(i, false);
  }
}

// --- Assignment and arrangement ------------------------------------------------

void CEditingModes::SendSelectors() {
  const std::vector<uint8_t> payload = panel_.env_.config.GetSelectorConfiguration();
  panel_.env_.services.SendRequest(CONFIGURATION_DATA_CLIENT_SELECTORS,
                                   static_cast<uint32_t>(panel_.env_.ownClient), payload, true);
}

void CEditingModes::PlaceAt(int j) {
  CConfigurationData& config = panel_.env_.config;
  SelectorConfiguration record = config.GetSelectorConfigurationRecord();
  const int count = record.GetSelectorCount();
  const bool assignment = mode_ == PanelMode::kAssignPlace;
  if (selected_ >= 0 && selected_ < count) {
    const SelectorEntry saved = record.GetSelectorEntry(selected_);
    panel_.Key(selected_).highlight = false;
    record.RemoveSelector(selected_);
    int target = std::clamp(j, 0, count);
    if (selected_ < target) --target;
    record.InsertSelector(target, saved.LabelId(), saved.Mode());
    if (target >= 0) {
      record.SetSelectorEntry(target, saved);  // flags and hot key move with it
      config.StoreSelectorConfiguration(record.Bytes());
      panel_.Key(target).locked = true;
    }
  }
  selected_ = -1;
  if (assignment) {
    panel_.env_.services.ShowSelectorAssignmentWindow();
    mode_ = PanelMode::kAssignPick;
  } else {
    mode_ = PanelMode::kArrangePick;
  }
  panel_.RebuildSelectors();
  panel_.ReapplyCallNotifications();
  SendSelectors();
}

void CEditingModes::BackgroundClick(int y, int boundary) {
  const int count = panel_.env_.config.GetSelectorCount();
  if (mode_ == PanelMode::kAssignPlace) {
    if (y > boundary) {
      if (selected_ >= 0) {
        panel_.Key(selected_).highlight = false;
        panel_.env_.config.RemoveSelector(selected_);
      }
      selected_ = -1;
      mode_ = PanelMode::kAssignPick;
      panel_.env_.services.PostCommand(cmd::ConfigurationChanged{});
      SendSelectors();
    } else {
      PlaceAt(count);
    }
  } else if (mode_ == PanelMode::kArrangePlace) {
    if (y <= boundary) {
      PlaceAt(count);
    } else {
      ReturnToPick();
    }
  }
}

void CEditingModes::NewSelector(int label, int selectorMode) {
  if (mode_ != PanelMode::kAssignPick && mode_ != PanelMode::kAssignPlace) return;
  if (!IsLabelIdInRange(label) || selectorMode < 1 || selectorMode > 3) {
    LogMessage("***WARNING*** New selector (label %d, mode %d) refused", label, selectorMode);
    return;
  }
  int position = -1;
  panel_.env_.config.InsertSelector(position, label, selectorMode);
  if (position >= 0) {
    PanelKey& k = panel_.Key(position);
    k.locked = true;
    panel_.env_.sets.SaveForRestore();
    for (int i = 0; i < kMaxSelectors; ++i) (void)panel_.Key(i).Reset(false);
    panel_.env_.services.PostCommand(cmd::Rebuild{});
    // The new key picks itself once the rebuild has returned to AssignPick.
    const std::optional<KeyReport> report = k.Release(true);
    if (report) panel_.env_.services.PostCommand(*report);
  } else {
    if (selected_ >= 0) panel_.Key(selected_).highlight = false;
    selected_ = -1;
    mode_ = PanelMode::kAssignPick;
  }
  SendSelectors();
}

}  // namespace cp

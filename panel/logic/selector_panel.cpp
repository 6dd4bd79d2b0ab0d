#include "panel/logic/selector_panel.h"

#include <algorithm>

#include "config/selector_volume.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "session/dispatch/panel_commands.h"
#include "session/protocol/message_ids.h"

namespace cp {

using namespace selector_commands;

namespace {

constexpr uint32_t kLoginDisabledTextColour = 0x010101;
constexpr int kVideoSourceClientType = 150;

bool IsLocalClientLabel(const LabelInfo& info) {
  return info.Type() == 0 && info.System() == 0 && info.Kind() == 0;
}

bool IsVideoSourceLabel(const LabelInfo& info) {
  return IsLocalClientLabel(info) && info.ClientType() == kVideoSourceClientType;
}

bool IsTalkMode(int mode) {
  return mode == kSelectorModeTalk || mode == kSelectorModeTalkListen;
}
bool IsListenMode(int mode) {
  return mode == kSelectorModeListen || mode == kSelectorModeTalkListen;
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

CSelectorPanel::CSelectorPanel(const SelectorPanelEnvironment& env) : env_(env), modes_(*this) {
  keys_.reserve(kMaxSelectors);
  for (int i = 0; i < kMaxSelectors; ++i) {
    keys_.emplace_back(env_.clock);
    keys_.back().command = static_cast<uint16_t>(IDM_SELECTOR_KEY);
    keys_.back().parameter = static_cast<uint16_t>(i);
  }
}

void CSelectorPanel::Post(const std::optional<KeyReport>& report) {
  if (report) env_.services.PostCommand(report->command, report->parameter);
}

// --- Keys ------------------------------------------------------------------

void CSelectorPanel::PressKey(int i, int x, int y) {
  if (!InRange(i) || !Key(i).exists) return;
  Post(Key(i).PressAt(x, y));
}

void CSelectorPanel::PressKeyWithoutPoint(int i) {
  if (!InRange(i) || !Key(i).exists) return;
  Post(Key(i).PressWithoutPoint());
}

void CSelectorPanel::ReleaseKey(int i, bool inside) {
  if (!InRange(i) || !Key(i).exists) return;
  Post(Key(i).Release(inside));
}

std::vector<int> CSelectorPanel::AdvanceBlink(uint32_t elapsedMs) {
  std::vector<int> changed;
  for (int i = first_; i < end_; ++i) {
    if (Key(i).blink.Advance(elapsedMs)) changed.push_back(i);
  }
  return changed;
}

bool CSelectorPanel::IsCalling(int label) const {
  const int bit = LabelBit(label);
  return bit >= 0 && callingLabels_.TestBit(static_cast<uint32_t>(bit));
}

bool CSelectorPanel::IsIndicated(int label) const {
  const int bit = LabelBit(label);
  return bit >= 0 && indicatedLabels_.TestBit(static_cast<uint32_t>(bit));
}

bool CSelectorPanel::IsVideoSource(int label) const {
  const std::optional<LabelInfo> info = env_.config.GetLabelInfo(label);
  return info && IsVideoSourceLabel(*info);
}

// --- Commands ----------------------------------------------------------------

bool CSelectorPanel::IsForwarded(uint32_t command) const {
  switch (command) {
    case IDM_CALL_NOTIFICATION_ON:
    case IDM_CALL_NOTIFICATION_OFF:
    case IDM_REBUILD_SELECTORS:
    case IDM_SELECTOR_STATUS:
    case IDM_RELEASE_REMOTE_TALK:
    case IDM_RELEASE_REMOTE_LISTEN:
    case IDM_CONFIGURATION_CHANGED:
      return true;
    default:
      return false;
  }
}

bool CSelectorPanel::HandleCommand(uint32_t command, uint32_t parameter) {
  const int label = static_cast<int>(parameter & 0xFFFF);
  bool forward = IsForwarded(command);
  switch (command) {
    case IDM_SELECTOR_KEY: {
      const int i = static_cast<int>(parameter & 0xFFFF);
      if (i >= kMaxSelectors) return true;
      const uint8_t state = static_cast<uint8_t>(parameter >> 16);
      if (modes_.IsNormal() || (parameter & kKeyReportForced) != 0) {
        SelectorKeyChanged(i, state);
      } else {
        modes_.OnSelectorKey(i);
      }
      break;
    }
    case IDM_CALL_NOTIFICATION_ON:
      CallNotificationOn(label);
      break;
    case IDM_CALL_NOTIFICATION_OFF:
      CallNotificationOff(label);
      break;
    case IDM_REBUILD_SELECTORS:
      RebuildSelectors();
      modes_.ReturnToPick();
      refreshing_ = false;
      break;
    case IDM_SELECTOR_STATUS:
      SelectorStatus(label, static_cast<int>((parameter >> 16) & 0xFF),
                     ((parameter >> 24) & 1) != 0);
      break;
    case IDM_RELEASE_REMOTE_TALK:
      ReleaseRemoteTalk(label);
      break;
    case IDM_RELEASE_REMOTE_LISTEN:
      ReleaseRemoteListen(label);
      break;
    case IDM_LABEL_INDICATION:
      forward = modes_.IsNormal();
      LabelIndication(label, ((parameter >> 16) & 0xFF) != 0);
      break;
    case IDM_CONFIGURATION_CHANGED:
      ConfigurationChanged();
      break;
    case IDM_REVEAL_INACTIVE_SELECTORS_BUTTON:
      RevealInactiveSelectors();
      break;
    case IDM_SELECTOR_VOLUME_UP:
    case IDM_SELECTOR_VOLUME_UP_KEY:
      SelectorVolumeStep(1);
      break;
    case IDM_SELECTOR_VOLUME_DOWN:
    case IDM_SELECTOR_VOLUME_DOWN_KEY:
      SelectorVolumeStep(-1);
      break;
    case IDM_SELECTOR_VOLUME_RESET:
      SelectorVolumeReset();
      break;
    case IDM_RELEASE_REMOTE_TALK_MENU:
      ReleaseRemoteTalkOfHovered();
      break;
    case IDM_CLIENT_LOGIN_ENABLE:
      ToggleClientLogin();
      break;
    case IDM_DISCONNECT:
      DisconnectHovered();
      break;
    case IDM_PARTY_LINE_MODE:
      modes_.PartyLineModeKey();
      break;
    case IDM_ASSIGNMENT_MODE:
      modes_.AssignmentModeKey();
      break;
    case IDM_ARRANGE_MODE:
      modes_.ArrangeModeKey();
      break;
    case IDM_HOTKEY_DOWN:
    case IDM_HOTKEY_UP: {
      const int i = static_cast<int>(parameter & 0xFFFF);
      if (InRange(i)) {
        if (command == IDM_HOTKEY_DOWN) {
          PressKeyWithoutPoint(i);
        } else {
          ReleaseKey(i, true);
        }
      } else if (!env_.splitWindow && env_.services.HasSplitWindow()) {
        // Hot keys of the split-screen window's selectors press its keys.
        env_.services.PostToSplitWindow(command, parameter);
      }
      break;
    }
    default:
      return false;
  }
  if (forward && !env_.splitWindow && env_.services.HasSplitWindow()) {
    env_.services.PostToSplitWindow(command, parameter);
  }
  return true;
}

void CSelectorPanel::OnPartyLineMembers(std::span<const uint8_t> response) {
  modes_.OnPartyLineMembers(response);
}

// --- Talk and listen ---------------------------------------------------------

void CSelectorPanel::SelectorKeyChanged(int i, uint8_t s) {
  if (i < 0 || i >= kMaxSelectors) return;
  const int mode = Key(i).assignment.Mode();
  const uint8_t p = stateBytes_[static_cast<size_t>(i)];
  const uint8_t changed = static_cast<uint8_t>(s ^ p);
  const uint8_t rising = static_cast<uint8_t>(s & ~p);
  bool talkChanged = false, talkOn = false, listenChanged = false, listenOn = false;
  switch (mode) {
    case kSelectorModeTalk:
      talkChanged = (changed & 1) != 0;
      talkOn = (rising & 1) != 0;
      break;
    case kSelectorModeListen:
      listenChanged = (changed & 1) != 0;
      listenOn = (rising & 1) != 0;
      break;
    case kSelectorModeTalkListen:
      talkChanged = (changed & 2) != 0;
      talkOn = (rising & 2) != 0;
      listenChanged = (changed & 1) != 0;
      listenOn = (rising & 1) != 0;
      break;
    default:
      break;
  }
  stateBytes_[static_cast<size_t>(i)] = s;
  if (env_.groupPtt) return;
  SetSelectorRequests(i, talkChanged, talkOn, listenChanged, listenOn);
}

void CSelectorPanel::SendSelectorRequest(uint16_t id, SelectorAssignment w) {
  const uint8_t payload[4] = {static_cast<uint8_t>(w.word), static_cast<uint8_t>(w.word >> 8),
                              static_cast<uint8_t>(w.word >> 16),
                              static_cast<uint8_t>(w.word >> 24)};
  env_.services.SendRequest(id, 0, payload, false);
}

void CSelectorPanel::SetSelectorRequests(int i, bool talkChanged, bool talkOn, bool listenChanged,
                                         bool listenOn) {
  if (i < 0 || i >= kMaxSelectors) return;
  const SelectorAssignment w = Key(i).assignment;
  const int bit = LabelBit(w.LabelId());
  const auto index = static_cast<uint32_t>(i);
  bool updateDim = false;

  if (talkChanged && talkOn) {
    if (!refreshing_) SendSelectorRequest(SELECTOR_TALK_ON, w);
    // The counters follow the set, so a repeated "on" cannot count twice.
    if (!talkingSelectors_.TestBit(index)) {
      ++activeTalkCount_;
      talkingSelectors_.SetBit(index);
      if (!w.DimExempt()) {
        if (dimmingTalkCount_ == 0) updateDim = true;
        ++dimmingTalkCount_;
      }
    }
    Key(i).blink.Stop();
    if (bit >= 0) env_.sets.talkLabels.SetBit(static_cast<uint32_t>(bit));
  } else if (talkChanged) {
    if (!refreshing_) SendSelectorRequest(SELECTOR_TALK_OFF, w);
    // Likewise an "off" of a selector not in talk leaves the counters alone.
    if (talkingSelectors_.TestBit(index)) {
      --activeTalkCount_;
      talkingSelectors_.ClearBit(index);
      if (!w.DimExempt()) {
        if (dimmingTalkCount_ == 1) updateDim = true;
        --dimmingTalkCount_;
      }
    }
    if (bit >= 0) env_.sets.talkLabels.ClearBit(static_cast<uint32_t>(bit));
  }

  if (listenChanged) {
    const bool video = IsVideoSource(w.LabelId());
    if (listenOn) {
      listeningSelectors_.SetBit(index);
      if (!refreshing_) {
        if (video) {
          if (env_.services.HasVideoSupport()) env_.services.StartVideoStream(w.LabelId());
        } else {
          SendSelectorRequest(SELECTOR_LISTEN_ON, w);
        }
      }
      if (bit >= 0) env_.sets.listenLabels.SetBit(static_cast<uint32_t>(bit));
    } else {
      listeningSelectors_.ClearBit(index);
      if (!refreshing_) {
        if (video) {
          env_.services.StopVideoStream(w.LabelId());
        } else {
          SendSelectorRequest(SELECTOR_LISTEN_OFF, w);
        }
      }
      if (bit >= 0) env_.sets.listenLabels.ClearBit(static_cast<uint32_t>(bit));
    }
  }

  IPanelServices& s = env_.services;
  if (s.IsCaptureGraphRunning()) {
    if (talkChanged && talkOn && !s.IsCaptureStreamingEnabled()) {
      s.ShowMicrophoneKey(true);
      s.EnableCaptureStreaming();
    } else if (s.IsCaptureStreamingEnabled() && activeTalkCount_ == 0) {
      s.ShowMicrophoneKey(false);
      s.DisableCaptureStreaming();
    }
  }
  if (updateDim) s.SetSpeakerDim(dimmingTalkCount_ > 0);
}

void CSelectorPanel::ToggleGroupPttMicrophone() {
  IPanelServices& s = env_.services;
  const bool switchOn = !s.IsCaptureStreamingEnabled();
  if (!switchOn) s.DisableCaptureStreaming();
  for (int i = first_; i < end_; ++i) {
    const uint8_t state = stateBytes_[static_cast<size_t>(i)];
    if (state == 0) continue;
    const int mode = Key(i).assignment.Mode();
    const bool talk = (mode == kSelectorModeTalk && (state & 1)) ||
                      (mode == kSelectorModeTalkListen && (state & 2));
    const bool listen = IsListenMode(mode) && (state & 1);
    SetSelectorRequests(i, talk, switchOn && talk, listen, switchOn && listen);
    if (!switchOn) {
      Post(Key(i).Reset(true));
      Key(i).Show();
    }
  }
  if (switchOn) s.EnableCaptureStreaming();
}

// --- Rebuild -------------------------------------------------------------------

void CSelectorPanel::ComputeRange() {
  const int count = env_.config.GetSelectorCount();
  const int split = std::clamp(env_.config.GetSplitPoint(), 0, count);
  if (env_.splitWindow) {
    first_ = split;
    end_ = split > 0 ? count : split;
  } else {
    first_ = 0;
    end_ = split > 0 ? split : count;
  }
}

void CSelectorPanel::RebuildSelectors() {
  CConfigurationData& config = env_.config;
  if (!env_.splitWindow) env_.sets.hotKeys.Clear();
  const PanelMode mode = modes_.Mode();
  const bool keysEnabled = mode != PanelMode::kAssignPick && mode != PanelMode::kAssignPlace;

  const SelectorConfiguration record = config.GetSelectorConfigurationRecord();
  ComputeRange();
  const ClientOptions own = config.GetClientOptions(env_.ownClient);
  const bool partyLineColours = own.GetFeaturePermission(kFeaturePartyLineAdmin);
  const BitSet clients = config.GetClientConnectionState();
  const BitSet systems = config.GetSystemConnectionState();

  for (int i = 0; i < kMaxSelectors; ++i) {
    if (!InRange(i)) {
      PanelKey& k = Key(i);
      k.exists = false;
      k.assignment = {};
      k.emptyPosition = EmptyPosition::kNone;
      continue;
    }
    RebuildOne(i, record.GetSelectorEntry(i), own, keysEnabled, partyLineColours, clients, systems);
  }

  IPanelServices& s = env_.services;
  if (!env_.splitWindow) {
    // The split-screen window is created (or destroyed) before the leftover
    // restores are released, so that its rebuild can claim its own labels.
    const bool wantSplit = config.GetSplitPoint() > 0;
    if (wantSplit && !s.HasSplitWindow()) {
      if (!s.CreateSplitWindow()) {
        s.ShowMessage("CControlPanelDlg::OnInitDialog: Error creating Split Screen dialog");
      }
    } else if (!wantSplit && s.HasSplitWindow()) {
      s.DestroySplitWindow();
    }
  }
  if (env_.splitWindow || !s.HasSplitWindow()) ReleaseLeftoverRestores();

  s.LayOutKeys(config.GetSelectorsPerRow());
  s.RefreshFeatureKeys();
  reveal_ = !own.hideDisabledSelectors();
  if (modes_.IsNormal()) ReapplyLabelIndications();
}

void CSelectorPanel::RebuildOne(int i, const SelectorEntry& entry, const ClientOptions& own,
                                bool keysEnabled, bool partyLineColours, const BitSet& clients,
                                const BitSet& systems) {
  CConfigurationData& config = env_.config;
  PanelKey& k = Key(i);
  k.exists = true;
  k.locked = !modes_.IsNormal();
  const int label = entry.LabelId();
  const int mode = entry.Mode();

  if (label == -1) {
    k.assignment = {};
    if (env_.emptyPositionsAsBlank || mode == 0) {
      k.emptyPosition = EmptyPosition::kBlankKey;
    } else if (mode == 1) {
      k.emptyPosition = EmptyPosition::kRowBreak;
    } else if (mode == 2) {
      k.emptyPosition = EmptyPosition::kPageBreak;
    } else {
      k.emptyPosition = EmptyPosition::kBlankKey;
    }
    return;
  }
  k.emptyPosition = EmptyPosition::kNone;
  k.hidden = false;
  const std::optional<LabelInfo> info = config.GetLabelInfo(label);
  if (info && IsLocalClientLabel(*info) && info->Index() == env_.ownClient) {
    k.hidden = true;  // never a key to ourselves
    k.assignment = {};
    return;
  }
  const bool video = info && IsVideoSourceLabel(*info);
  if (video && !env_.services.HasVideoSupport()) {
    k.hidden = true;
    k.assignment = {};
    return;
  }

  k.assignment = SelectorAssignment::Make(static_cast<uint16_t>(label), static_cast<uint8_t>(mode),
                                          entry.IsDimExempt());
  k.texts[kTextName] = config.GetLabelText(label, mode == kSelectorModeListen ? 2 : 0, true);
  k.texts[kTextListenLegend].clear();
  k.texts[kTextTalkLegend].clear();
  k.texts[kTextGain] = FormatSelectorGain(config.GetSelectorGain(label));

  k.textColour = 0;
  k.backgroundColour = 0;
  k.disabledTextColour = 0;
  if (partyLineColours) {
    int32_t text = 0, background = 0;
    if (config.GetLabelColours(label, text, background)) {
      k.textColour = static_cast<uint32_t>(text);
      k.backgroundColour = static_cast<uint32_t>(background);
    }
  }

  if (entry.HotKey() != 0) env_.sets.hotKeys.Register(i, entry.HotKey(), entry.HotKeyModifiers());

  const bool legends = !own.hideSelectorLegends();
  if (video) {
    k.keyMode = kKeyModeToggle;
    k.zones = 1;
  } else if (mode == kSelectorModeListen) {
    k.keyMode = kKeyModeListen;
    k.zones = 1;
    if (legends) k.texts[kTextListenLegend] = "L";
  } else if (mode == kSelectorModeTalkListen) {
    k.keyMode = kKeyModeTalkListen;
    k.zones = own.threeZoneSelectors() ? 3 : 2;
    if (legends) {
      k.texts[kTextListenLegend] = "L";
      k.texts[kTextTalkLegend] = "T";
    }
  } else {
    k.keyMode = kKeyModeTalk;
    k.zones = 1;
    if (legends && mode == kSelectorModeTalk) k.texts[kTextTalkLegend] = "T";
  }

  // Reachability; a label the catalogue does not know is unreachable.
  bool reachable = false;
  if (info) {
    if (info->Type() != 0 || info->System() != 0) {
      reachable = systems.TestBit(static_cast<uint32_t>(info->Type() * 32 + info->System()));
    } else if (info->Kind() == 0) {
      reachable = info->Index() >= 0 && clients.TestBit(static_cast<uint32_t>(info->Index()));
    } else {
      reachable = true;
    }
  }
  const bool loginDisabled = info && info->IsLoginDisabled();
  if (reachable) {
    k.Show();
  } else {
    Post(k.Reset(keysEnabled));
    const bool keepVisible =
        (info && info->IsKeptVisible()) || (loginDisabled && own.mayControlClientLogins());
    k.hiddenByOption = own.hideDisabledSelectors() && !keepVisible;
    if (loginDisabled) k.disabledTextColour = kLoginDisabledTextColour;
  }

  const bool momentary = (info && info->IsTalkMomentary()) || entry.IsTalkMomentary();
  k.momentaryOnlyA = momentary && mode == kSelectorModeTalk;
  k.momentaryOnlyB = momentary && mode == kSelectorModeTalkListen;

  // Restores: the label is tested and taken out of the restore sets.
  const int bit = LabelBit(label);
  const bool lockedOn = entry.IsLockedOn() || entry.IsLockedHidden();
  bool forced = false;
  if (IsListenMode(mode)) {
    bool restore = false;
    if (bit >= 0) {
      restore = env_.sets.restoreListenLabels.TestBit(static_cast<uint32_t>(bit));
      env_.sets.restoreListenLabels.ClearBit(static_cast<uint32_t>(bit));
    }
    if (restore || lockedOn) {
      Post(k.ForceOn(mode == kSelectorModeListen ? 1 : 2, keysEnabled));
      forced = true;
    }
  }
  if (IsTalkMode(mode)) {
    bool restore = false;
    if (bit >= 0) {
      restore = env_.sets.restoreTalkLabels.TestBit(static_cast<uint32_t>(bit));
      env_.sets.restoreTalkLabels.ClearBit(static_cast<uint32_t>(bit));
    }
    if (restore || lockedOn) {
      Post(k.ForceOn(1, keysEnabled));
      forced = true;
    }
  }
  lockedOn_[static_cast<size_t>(i)] = forced && lockedOn;
  if (forced && lockedOn) {
    k.locked = true;
    if (entry.IsLockedHidden()) k.hiddenByOption = true;
  }
}

void CSelectorPanel::ReleaseLeftoverRestores() {
  auto release = [this](CSharedBitSet& set, uint16_t id) {
    const BitSet snapshot = set.Snapshot();
    for (uint16_t b = snapshot.NextSetBit(BitSet::kNoBit); b != BitSet::kNoBit;
         b = snapshot.NextSetBit(b)) {
      const int label = kFirstLabelId + b;
      const uint8_t payload[2] = {static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8)};
      env_.services.SendRequest(id, 0, payload, false);
      set.ClearBit(b);
    }
  };
  release(env_.sets.restoreTalkLabels, SELECTOR_TALK_OFF);
  release(env_.sets.restoreListenLabels, SELECTOR_LISTEN_OFF);
}

void CSelectorPanel::ConfigurationChanged() {
  if (!env_.splitWindow) {
    env_.sets.SaveForRestore();
    modes_.LeavePartyLineForRefresh();
  }
  refreshing_ = true;
  const bool report = !modes_.IsAssignOrArrange();
  for (PanelKey& k : keys_) Post(k.Reset(report));
  env_.services.PostCommand(IDM_REBUILD_SELECTORS, 0);
}

// --- Server indications ------------------------------------------------------

void CSelectorPanel::SelectorStatus(int label, int status, bool on) {
  if (status < 0 || status > 2) return;
  for (int i = first_; i < end_; ++i) {
    PanelKey& k = Key(i);
    if (!k.exists || k.assignment.LabelId() != label || label == 0) continue;
    if (!on) {
      k.blink.Stop();
      continue;
    }
    const bool talking = IsTalking(i);
    if (status == 0 && !talking) {
      env_.services.RestoreIfMinimised();
      k.blink.Start(250, 250);
    } else if (status == 1 && !talking) {
      env_.services.RestoreIfMinimised();
      k.blink.Start(150, 1850);
    } else if (status == 2 && (talking || IsListening(i))) {
      env_.services.RestoreIfMinimised();
      k.blink.Start(500, 500);
    }
  }
}

int CSelectorPanel::FirstTalkSelectorOf(int label) const {
  for (int i = first_; i < end_; ++i) {
    const PanelKey& k = Key(i);
    if (k.exists && k.assignment.LabelId() == label && IsTalkMode(k.assignment.Mode())) return i;
  }
  return -1;
}

void CSelectorPanel::CallNotificationOn(int label) {
  if (env_.noCallNotification) return;
  const int bit = LabelBit(label);
  if (bit < 0) {
    LogMessage("***WARNING*** Call notification for label %d dropped: no such label", label);
    return;
  }
  callingLabels_.SetBit(static_cast<uint32_t>(bit));
  const ClientOptions own = env_.config.GetClientOptions(env_.ownClient);
  if (!env_.splitWindow && own.autoAnswerCalls()) {
    const int first = FirstTalkSelectorOf(label);
    if (first >= 0) Post(Key(first).ForceOn(1, true));
  }
  IPanelServices& s = env_.services;
  for (int i = first_; i < end_; ++i) {
    PanelKey& k = Key(i);
    if (!k.exists || k.assignment.LabelId() != label || !IsTalkMode(k.assignment.Mode())) continue;
    if (IsTalking(i)) continue;
    if (!s.RestoreIfMinimised() && !s.IsAlwaysOnTop()) s.BringToFront();
    const int keyNumber = SelectorKeyNumber(i);
    if (!s.IsKeyOnCurrentPage(keyNumber) && own.pageToCallingKey()) {
      s.BringKeyIntoView(keyNumber);
      s.RefreshFeatureKeys();
    }
    k.blink.Start(kCallBlinkMs, kCallBlinkMs);
  }
}

void CSelectorPanel::CallNotificationOff(int label) {
  if (env_.noCallNotification) return;
  const int bit = LabelBit(label);
  if (bit < 0) return;
  callingLabels_.ClearBit(static_cast<uint32_t>(bit));
  const ClientOptions own = env_.config.GetClientOptions(env_.ownClient);
  if (!env_.splitWindow && own.autoAnswerCalls()) {
    const int first = FirstTalkSelectorOf(label);
    if (first >= 0) Post(Key(first).ForceOff(1));
  }
  for (int i = first_; i < end_; ++i) {
    PanelKey& k = Key(i);
    if (k.exists && k.assignment.LabelId() == label && IsTalkMode(k.assignment.Mode())) {
      k.blink.Stop();
    }
  }
}

void CSelectorPanel::ReapplyCallNotifications() {
  for (uint16_t b = callingLabels_.NextSetBit(BitSet::kNoBit); b != BitSet::kNoBit;
       b = callingLabels_.NextSetBit(b)) {
    const int label = kFirstLabelId + b;
    for (int i = first_; i < end_; ++i) {
      PanelKey& k = Key(i);
      if (k.exists && k.assignment.LabelId() == label && IsTalkMode(k.assignment.Mode()) &&
          !IsTalking(i)) {
        k.blink.Start(kCallBlinkMs, kCallBlinkMs);
      }
    }
  }
}

void CSelectorPanel::ReleaseRemoteTalk(int label) {
  for (int i = first_; i < end_; ++i) {
    PanelKey& k = Key(i);
    if (k.exists && k.assignment.LabelId() == label && IsTalkMode(k.assignment.Mode()) &&
        IsTalking(i)) {
      Post(k.ForceOff(1));
    }
  }
}

void CSelectorPanel::ReleaseRemoteListen(int label) {
  for (int i = first_; i < end_; ++i) {
    PanelKey& k = Key(i);
    if (k.exists && k.assignment.LabelId() == label && IsListenMode(k.assignment.Mode()) &&
        IsListening(i)) {
      Post(k.ForceOff(k.zones < 2 ? 1 : 2));
    }
  }
}

void CSelectorPanel::ApplyLabelIndication(int label, bool on) {
  const ClientOptions own = env_.config.GetClientOptions(env_.ownClient);
  const std::optional<LabelInfo> info = env_.config.GetLabelInfo(label);
  const bool listenOnly = own.indicateListenKeysOnly() || (info && !info->AlternateName().empty());
  for (int i = first_; i < end_; ++i) {
    PanelKey& k = Key(i);
    if (!k.exists || k.assignment.LabelId() != label) continue;
    if (listenOnly && !IsListenMode(k.assignment.Mode())) continue;
    k.indication = on;
  }
}

void CSelectorPanel::ReapplyLabelIndications() {
  for (uint16_t b = indicatedLabels_.NextSetBit(BitSet::kNoBit); b != BitSet::kNoBit;
       b = indicatedLabels_.NextSetBit(b)) {
    ApplyLabelIndication(kFirstLabelId + b, true);
  }
}

void CSelectorPanel::LabelIndication(int label, bool on) {
  const int bit = LabelBit(label);
  if (bit < 0) return;
  if (modes_.IsNormal()) ApplyLabelIndication(label, on);
  indicatedLabels_.SetBitTo(static_cast<uint32_t>(bit), on);
}

void CSelectorPanel::RevealInactiveSelectors() {
  LogMessage("IDM_REVEAL_INACTIVE_SELECTORS_BUTTON: m_bRevealInactiveSelectorsButtonState: %d",
             reveal_ ? 1 : 0);
  reveal_ = !reveal_;
  env_.config.SetHideDisabledSelectors(env_.ownClient, !reveal_);
  RebuildSelectors();
  if (!env_.splitWindow && env_.services.HasSplitWindow()) {
    env_.services.PostToSplitWindow(IDM_REBUILD_SELECTORS, 0);
  }
  const std::vector<uint8_t> record = env_.config.GetClientOptionsRecord(env_.ownClient);
  env_.services.SendRequest(CONFIGURATION_DATA_CLIENT_OPTIONS, 0, record, true);
}

// --- Per-selector actions ----------------------------------------------------

namespace {
// Label of a selector key, -1 when it carries none.
int KeyLabel(const PanelKey& k) {
  return k.exists && k.emptyPosition == EmptyPosition::kNone && k.assignment.LabelId() != 0
             ? k.assignment.LabelId()
             : -1;
}
}  // namespace

void CSelectorPanel::SelectorVolumeStep(int step) {
  if (hovered_ < 0 || (step != 1 && step != -1)) return;
  const int label = KeyLabel(Key(hovered_));
  if (label < 0) return;
  std::vector<uint8_t> payload;
  PutU16(payload, static_cast<uint16_t>(label));
  PutU16(payload, static_cast<uint16_t>(static_cast<int16_t>(step)));
  env_.services.SendRequest(SELECTOR_VOLUME_STEP, 0, payload, false);
}

void CSelectorPanel::SelectorVolumeReset() {
  std::vector<uint8_t> payload;
  PutU16(payload, 0xFFFF);
  PutU16(payload, 0xFFFF);
  env_.services.SendRequest(SELECTOR_VOLUME_STEP, 0, payload, false);
}

void CSelectorPanel::ToggleClientLogin() {
  if (hovered_ < 0) return;
  const int label = KeyLabel(Key(hovered_));
  if (label < 0) return;
  std::vector<uint8_t> payload;
  PutU16(payload, static_cast<uint16_t>(label));
  payload.push_back(env_.config.IsLabelLoginDisabled(label) ? 1 : 0);
  payload.push_back(0);
  env_.services.SendRequest(CLIENT_LOGIN_ENABLE, 0, payload, false);
}

void CSelectorPanel::ReleaseRemoteTalkOfHovered() {
  if (hovered_ < 0) return;
  const int label = KeyLabel(Key(hovered_));
  const std::optional<LabelInfo> info = env_.config.GetLabelInfo(label);
  if (!info) return;
  const int ownLabel = env_.config.LabelAt(0, 0, 0, env_.ownClient);
  std::vector<uint8_t> payload;
  PutU16(payload, static_cast<uint16_t>(info->Index()));
  PutU16(payload, static_cast<uint16_t>(ownLabel));
  PutU16(payload, 1);
  env_.services.SendRequest(RELEASE_REMOTE_SELECTOR_REQUEST, 0, payload, false);
}

void CSelectorPanel::DisconnectHovered() {
  if (hovered_ < 0) return;
  const int label = KeyLabel(Key(hovered_));
  if (label < 0) return;
  env_.services.SendRequest(DISCONNECT_REQUEST, static_cast<uint32_t>(label), {}, true);
}

void CSelectorPanel::Dial(int i, std::string_view digits) {
  if (!InRange(i)) return;
  const int label = KeyLabel(Key(i));
  if (label < 0) return;
  std::vector<uint8_t> payload(102, 0);
  payload[0] = static_cast<uint8_t>(label);
  payload[1] = static_cast<uint8_t>(label >> 8);
  WriteUtf16Field(std::span<uint8_t>(payload).subspan(2), digits);
  env_.services.SendRequest(DIAL_REQUEST, 0, payload, false);
  Post(Key(i).ForceOn(1, true));
  Post(Key(i).ForceOn(2, true));
}

}  // namespace cp

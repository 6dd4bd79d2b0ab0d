// Building the selector keys from the configuration, and the configuration
// refresh that carries talk and listen states across a rebuild.
#include <algorithm>

#include "config/selector_volume.h"
#include "panel/logic/selector_labels.h"
#include "panel/logic/selector_panel.h"
#include "runtime/log.h"
#include "session/protocol/message_ids.h"

namespace cp {

using namespace selector_commands;
using namespace selector_detail;

namespace {
constexpr uint32_t kLoginDisabledTextColour = 0x010101;
}  // namespace

// --- Rebuild -------------------------------------------------------------------

void CSelectorPanel::ComputeRange(const SelectorConfiguration& record) {
  const int count = record.GetSelectorCount();
  const int split = std::clamp(record.GetSplitPoint(), 0, count);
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
  ComputeRange(record);
  const ClientOptions own = config.GetClientOptions(env_.ownClient);
  const bool partyLineColours = own.GetFeaturePermission(kFeaturePartyLineAdmin);
  const BitSet clients = config.GetClientConnectionState();
  const BitSet systems = config.GetSystemConnectionState();

  for (int i = 0; i < kMaxSelectors; ++i) {
    if (!InRange(i)) {
      PanelKey& k = Key(i);
      k.exists = false;
      k.assignment = {};
      lockedOn_[static_cast<size_t>(i)] = false;
      k.emptyPosition = EmptyPosition::kNone;
      continue;
    }
    RebuildOne(i, record.GetSelectorEntry(i), own, keysEnabled, partyLineColours, clients, systems);
  }

  IPanelServices& s = env_.services;
  if (!env_.splitWindow) {
    // The split-screen window is created (or destroyed) before the leftover
    // restores are released, so that its rebuild can claim its own labels.
    const bool wantSplit = record.GetSplitPoint() > 0;
    if (wantSplit && !s.HasSplitWindow()) {
      if (!s.CreateSplitWindow()) {
        s.ShowMessage("CControlPanelDlg::OnInitDialog: Error creating Split Screen dialog");
      }
    } else if (!wantSplit && s.HasSplitWindow()) {
      s.DestroySplitWindow();
    }
  }
  if (env_.splitWindow || !s.HasSplitWindow()) ReleaseLeftoverRestores();

  s.LayOutKeys(record.GetSelectorsPerRow());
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
  lockedOn_[static_cast<size_t>(i)] = false;
  k.hidden = false;
  const int label = entry.LabelId();
  const int mode = entry.Mode();

  if (label == -1) {
    // A selector hidden at this index before (locked and hidden, or hidden
    // while unreachable) must not take the break or blank out of the layout.
    k.hiddenByOption = false;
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
      const auto b = static_cast<uint32_t>(bit);
      restore = env_.sets.restoreListenLabels.TestBit(b) || refreshListenLabels_.TestBit(b);
      env_.sets.restoreListenLabels.ClearBit(b);
      refreshListenLabels_.ClearBit(b);
    }
    if (restore || lockedOn) {
      Post(k.ForceOn(mode == kSelectorModeListen ? 1 : 2, keysEnabled));
      forced = true;
    }
  }
  if (IsTalkMode(mode)) {
    bool restore = false;
    if (bit >= 0) {
      const auto b = static_cast<uint32_t>(bit);
      restore = env_.sets.restoreTalkLabels.TestBit(b) || refreshTalkLabels_.TestBit(b);
      env_.sets.restoreTalkLabels.ClearBit(b);
      refreshTalkLabels_.ClearBit(b);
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
  auto release = [this](CSharedBitSet& set, const BitSet& carried, uint16_t id) {
    const BitSet snapshot = set.Snapshot();
    for (uint16_t b = snapshot.NextSetBit(BitSet::kNoBit); b != BitSet::kNoBit;
         b = snapshot.NextSetBit(b)) {
      if (carried.TestBit(b)) {
        // A key of a window carries it (a restore that came in after that
        // window's rebuild): releasing it would cut a live path.
        set.ClearBit(b);
        continue;
      }
      const int label = kFirstLabelId + b;
      const uint8_t payload[2] = {static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8)};
      env_.services.SendRequest(id, 0, payload, false);
      set.ClearBit(b);
    }
  };
  release(env_.sets.restoreTalkLabels, env_.sets.talkLabels, SELECTOR_TALK_OFF);
  release(env_.sets.restoreListenLabels, env_.sets.listenLabels, SELECTOR_LISTEN_OFF);
}

void CSelectorPanel::ConfigurationChanged() {
  if (!env_.splitWindow) {
    env_.sets.SaveForRestore();
    modes_.LeavePartyLineForRefresh();
  }
  for (int i = first_; i < end_; ++i) {
    const int bit = LabelBit(Key(i).assignment.LabelId());
    if (bit < 0) continue;
    if (IsTalking(i)) refreshTalkLabels_.SetBit(static_cast<uint32_t>(bit));
    if (IsListening(i)) refreshListenLabels_.SetBit(static_cast<uint32_t>(bit));
  }
  refreshing_ = true;
  ++refreshRebuildsPending_;
  const bool report = !modes_.IsAssignOrArrange();
  for (PanelKey& k : keys_) Post(k.Reset(report));
  env_.services.PostCommand(cmd::Rebuild{true});
}

void CSelectorPanel::RevealInactiveSelectors() {
  LogMessage("IDM_REVEAL_INACTIVE_SELECTORS_BUTTON: m_bRevealInactiveSelectorsButtonState: %d",
             reveal_ ? 1 : 0);
  reveal_ = !reveal_;
  env_.config.SetHideDisabledSelectors(env_.ownClient, !reveal_);
  RebuildSelectors();
  if (!env_.splitWindow && env_.services.HasSplitWindow()) {
    env_.services.PostToSplitWindow(cmd::Rebuild{});
  }
  const std::vector<uint8_t> record = env_.config.GetClientOptionsRecord(env_.ownClient);
  env_.services.SendRequest(CONFIGURATION_DATA_CLIENT_OPTIONS, 0, record, true);
}

}  // namespace cp

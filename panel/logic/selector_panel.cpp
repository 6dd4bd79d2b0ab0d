#include "panel/logic/selector_panel.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "panel/logic/selector_labels.h"
#include "runtime/log.h"
#include "session/protocol/message_ids.h"

namespace cp {

using namespace selector_commands;
using namespace selector_detail;

CSelectorPanel::CSelectorPanel(const SelectorPanelEnvironment& env) : env_(env), modes_(*this) {
  keys_.reserve(kMaxSelectors);
  for (int i = 0; i < kMaxSelectors; ++i) {
    keys_.emplace_back(env_.clock);
    keys_.back().selector = i;
  }
}

void CSelectorPanel::Post(const std::optional<KeyReport>& report) {
  if (report) env_.services.PostCommand(*report);
}

// --- Keys ------------------------------------------------------------------

void CSelectorPanel::PressKey(int i, int x, int y) {
  if (!InRange(i) || !Key(i).exists) return;
  Post(Key(i).PressAt(x, y));
}

void CSelectorPanel::PressKeyInZone(int i, int zone) {
  if (!InRange(i) || !Key(i).exists) return;
  const int zones = Key(i).zones;
  Post(Key(i).Press(zones < 2 ? 0 : std::clamp(zone, 0, zones - 1)));
}

void CSelectorPanel::PressKeyWithoutPoint(int i) {
  if (!InRange(i) || !Key(i).exists) return;
  Post(Key(i).PressWithoutPoint());
}

void CSelectorPanel::ReleaseKey(int i, bool inside) {
  if (!InRange(i) || !Key(i).exists) return;
  PanelKey& k = Key(i);
  // A key locked while it was held (an editing mode began meanwhile) still
  // lets go of its held parts, inside or not; the release itself reports a
  // locked key only when it is inside.
  if (k.locked) Post(k.EndHeldParts());
  Post(k.Release(inside));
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

namespace {

// The session's indications the main window passes on to the split-screen
// window after handling them itself.
bool IsForwardedKind(const Command& c) {
  return std::holds_alternative<cmd::CallNotification>(c) ||
         std::holds_alternative<cmd::Rebuild>(c) ||
         std::holds_alternative<cmd::SelectorStatus>(c) ||
         std::holds_alternative<cmd::ReleaseRemote>(c) ||
         std::holds_alternative<cmd::ConfigurationChanged>(c);
}

}  // namespace

bool CSelectorPanel::HandleCommand(const Command& command) {
  bool forward = IsForwardedKind(command);
  bool taken = true;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::SelectorKey>) {
          OnSelectorKey(c);
        } else if constexpr (std::is_same_v<C, cmd::CallNotification>) {
          c.on ? CallNotificationOn(c.label) : CallNotificationOff(c.label);
        } else if constexpr (std::is_same_v<C, cmd::Rebuild>) {
          OnRebuild(c, forward);
        } else if constexpr (std::is_same_v<C, cmd::SelectorStatus>) {
          SelectorStatus(c.label, c.status, c.on);
        } else if constexpr (std::is_same_v<C, cmd::ReleaseRemote>) {
          c.talk ? ReleaseRemoteTalk(c.label) : ReleaseRemoteListen(c.label);
        } else if constexpr (std::is_same_v<C, cmd::LabelIndication>) {
          // Passed on only when it was applied to the keys (normal mode).
          forward = modes_.IsNormal();
          LabelIndication(c.label, c.on);
        } else if constexpr (std::is_same_v<C, cmd::ConfigurationChanged>) {
          ConfigurationChanged();
        } else if constexpr (std::is_same_v<C, cmd::RevealInactive>) {
          RevealInactiveSelectors();
        } else if constexpr (std::is_same_v<C, cmd::Microphone>) {
          taken = OnMicrophone(c);
        } else if constexpr (std::is_same_v<C, cmd::SelectorVolume>) {
          SelectorVolumeStep(c.step > 0 ? 1 : -1);
        } else if constexpr (std::is_same_v<C, cmd::SelectorVolumeReset>) {
          SelectorVolumeReset();
        } else if constexpr (std::is_same_v<C, cmd::ReleaseHoveredRemoteTalk>) {
          ReleaseRemoteTalkOfHovered();
        } else if constexpr (std::is_same_v<C, cmd::ToggleClientLogin>) {
          ToggleClientLogin();
        } else if constexpr (std::is_same_v<C, cmd::Disconnect>) {
          DisconnectHovered();
        } else if constexpr (std::is_same_v<C, cmd::PartyLineMode>) {
          modes_.PartyLineModeKey();
        } else if constexpr (std::is_same_v<C, cmd::AssignmentMode>) {
          modes_.AssignmentModeKey();
        } else if constexpr (std::is_same_v<C, cmd::ArrangeMode>) {
          modes_.ArrangeModeKey();
        } else if constexpr (std::is_same_v<C, cmd::HotKey>) {
          OnHotKey(c);
        } else if constexpr (std::is_same_v<C, cmd::PartyLineMembers>) {
          modes_.OnPartyLineMembers(c.response);
        } else {
          static_assert(C::kOwner != CommandOwner::kSelectors,
                        "a selector command without handler");
          LogMessage("***WARNING*** %s is not a command of the selectors (%s): dropped",
                     CommandName(command), OwnerName(C::kOwner));
          taken = false;
        }
      },
      command);
  if (taken && forward && !env_.splitWindow && env_.services.HasSplitWindow()) {
    env_.services.PostToSplitWindow(command);
  }
  return taken;
}

void CSelectorPanel::OnSelectorKey(const cmd::SelectorKey& c) {
  if (c.selector < 0 || c.selector >= kMaxSelectors) return;
  if (modes_.IsNormal() || c.forced) {
    SelectorKeyChanged(c.selector, c.state);
  } else {
    modes_.OnSelectorKey(c.selector);
  }
}

void CSelectorPanel::OnRebuild(const cmd::Rebuild& c, bool& forward) {
  RebuildSelectors();
  modes_.ReturnToPick();
  // Only the refresh's own rebuild ends it: another rebuild (the server's,
  // or one forwarded) may come before the refresh's reset reports, which
  // must still not send. The refresh's own rebuild stays in this window: the
  // split-screen window runs a refresh of its own from the forwarded
  // configuration change.
  if (!c.refresh) return;
  if (refreshRebuildsPending_ > 0) --refreshRebuildsPending_;
  if (refreshRebuildsPending_ == 0) {
    refreshing_ = false;
    refreshTalkLabels_.Fill(false);
    refreshListenLabels_.Fill(false);
  }
  forward = false;
}

bool CSelectorPanel::OnMicrophone(const cmd::Microphone& c) {
  // Only group push-to-talk makes the microphone key the selectors'; the
  // split-screen window has none.
  if (!env_.groupPtt || env_.splitWindow) return false;
  if (c.held) {
    SetGroupPttMicrophone(*c.held);
  } else {
    ToggleGroupPttMicrophone();
  }
  return true;
}

void CSelectorPanel::OnHotKey(const cmd::HotKey& c) {
  if (InRange(c.selector)) {
    if (c.down) {
      PressKeyWithoutPoint(c.selector);
    } else {
      ReleaseKey(c.selector, true);
    }
  } else if (!env_.splitWindow && env_.services.HasSplitWindow()) {
    // Hot keys of the split-screen window's selectors press its keys.
    env_.services.PostToSplitWindow(c);
  }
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

void CSelectorPanel::SetGroupPttMicrophone(bool on) {
  if (!env_.groupPtt || on == groupMicrophoneOn_) return;
  groupMicrophoneOn_ = on;
  IPanelServices& s = env_.services;
  if (on) {
    for (int i = first_; i < end_; ++i) {
      const uint8_t state = stateBytes_[static_cast<size_t>(i)];
      if (state == 0) continue;
      const int mode = Key(i).assignment.Mode();
      const bool talk = (mode == kSelectorModeTalk && (state & kKeyStatePartA) != 0) ||
                        (mode == kSelectorModeTalkListen && (state & kKeyStatePartB) != 0);
      const bool listen = IsListenMode(mode) && (state & kKeyStatePartA) != 0;
      if (talk || listen) SetSelectorRequests(i, talk, talk, listen, listen);
    }
    if (s.IsCaptureGraphRunning() && !s.IsCaptureStreamingEnabled()) s.EnableCaptureStreaming();
    s.ShowMicrophoneKey(true);
    return;
  }
  if (s.IsCaptureStreamingEnabled()) s.DisableCaptureStreaming();
  s.ShowMicrophoneKey(false);
  for (int i = first_; i < end_; ++i) {
    // What the group talk switched on goes off, also where the mark was
    // taken away while the key was held: the marks alone would leave such a
    // talk on at the server.
    const bool talk = IsTalking(i);
    const bool listen = IsListening(i);
    if (talk || listen) SetSelectorRequests(i, talk, false, listen, false);
    // The marks go (their reports clear the state bytes); the key keeps its
    // looks, and a selector locked on by its flags keeps its mark.
    if (stateBytes_[static_cast<size_t>(i)] != 0 && !lockedOn_[static_cast<size_t>(i)]) {
      Post(Key(i).ClearParts(true));
    }
  }
}

}  // namespace cp

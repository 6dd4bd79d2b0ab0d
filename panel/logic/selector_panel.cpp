#include "panel/logic/selector_panel.h"

#include <algorithm>

#include "panel/logic/selector_labels.h"
#include "panel/logic/window_commands.h"
#include "session/dispatch/panel_commands.h"
#include "session/protocol/message_ids.h"

namespace cp {

using namespace selector_commands;
using namespace selector_detail;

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
      // Only the refresh's own rebuild ends it: another rebuild (the
      // server's, or one forwarded) may come before the refresh's reset
      // reports, which must still not send.
      if (parameter == kRefreshRebuild) {
        if (refreshRebuildsPending_ > 0) --refreshRebuildsPending_;
        if (refreshRebuildsPending_ == 0) {
          refreshing_ = false;
          refreshTalkLabels_.Fill(false);
          refreshListenLabels_.Fill(false);
        }
        forward = false;
      }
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
    case window_commands::IDM_MICROPHONE:
      // Only group push-to-talk makes the microphone key the selectors'; the
      // split-screen window has none.
      if (!env_.groupPtt || env_.splitWindow) return false;
      if (window_commands::IsMicrophoneKeyReport(parameter)) {
        SetGroupPttMicrophone(window_commands::MicrophoneKeyDown(parameter));
      } else {
        ToggleGroupPttMicrophone();
      }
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

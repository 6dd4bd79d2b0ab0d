// The server's indications on the selector keys and the per-selector
// actions of the context menu and dial pad.
#include "panel/logic/selector_labels.h"
#include "panel/logic/selector_panel.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "session/protocol/message_ids.h"

namespace cp {

using namespace selector_commands;
using namespace selector_detail;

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

// --- Per-selector actions ----------------------------------------------------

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

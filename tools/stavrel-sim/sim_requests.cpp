// The requests of a logged-in panel.
#include <algorithm>

#include "session/protocol/message_ids.h"
#include "tools/stavrel-sim/configuration_messages.h"
#include "tools/stavrel-sim/message_encoders.h"
#include "tools/stavrel-sim/record_encoders.h"
#include "tools/stavrel-sim/request_decoders.h"
#include "tools/stavrel-sim/sim_connection.h"
#include "tools/stavrel-sim/sim_core.h"

namespace cp::sim {
namespace {

constexpr int16_t kMinGain = -10;
constexpr int16_t kMaxGain = 10;

const char* FunctionText(uint8_t function) {
  switch (function) {
    case kFunctionTalk:
      return "talk";
    case kFunctionListen:
      return "listen";
    case kFunctionBoth:
      return "talk+listen";
    default:
      return "label only";
  }
}

}  // namespace

void SimCore::HandleRequest(Connection& c, uint16_t identifier, uint16_t parameter,
                            std::span<const uint8_t> payload) {
  const std::string who = Who(c) + ": " + MessageName(identifier);
  UserConfig& user = *c.user;
  std::string reason;
  switch (identifier) {
    case SELECTOR_TALK_ON:
    case SELECTOR_TALK_OFF:
    case SELECTOR_LISTEN_ON:
    case SELECTOR_LISTEN_OFF:
      HandleSelectorRequest(c, identifier, payload);
      return;
    case DISCONNECT_REQUEST:
      if (config_.FindLabel(parameter) == nullptr) {
        Event(who + " for unknown label " + std::to_string(parameter) + ", dropped");
        return;
      }
      Event(who + " label " + LabelText(parameter));
      Deliver(router_.Disconnect(user.client, parameter));
      return;
    case RELEASE_REMOTE_SELECTOR_REQUEST: {
      ReleaseRemoteRequest r;
      if (!DecodeReleaseRemote(payload, r, reason)) break;
      const std::vector<Delivery> out =
          router_.ReleaseRemote(user.client, r.remoteClient, kReleaseTalk);
      Event(who + " client " + std::to_string(r.remoteClient) + ", own label " +
            LabelText(r.ownLabel) + (out.empty() ? ": no such talk, nothing to release" : ""));
      Deliver(out);
      return;
    }
    case CLIENT_LOGIN_ENABLE:
      HandleLoginEnable(c, payload);
      return;
    case DIAL_REQUEST: {
      DialRequest r;
      if (!DecodeDialRequest(payload, r, reason)) break;
      Event(who + " label " + LabelText(r.label) + " digits '" + r.digits + "'");
      return;
    }
    case CLIENT_STATISTICS: {
      ClientStatistics s;
      if (!DecodeClientStatistics(payload, s, reason)) break;
      Event(who + " received " + std::to_string(s.packetsReceived) + " lost " +
            std::to_string(s.packetsLost) + " bytes in " + std::to_string(s.bytesReceived) +
            " out " + std::to_string(s.bytesSent) + " cpu " + std::to_string(s.systemLoad) + "%/" +
            std::to_string(s.processLoad) + "% deviation " + std::to_string(s.arrivalDeviation) +
            " ms jitter buffer " + std::to_string(s.jitterBuffer) + " ms");
      const uint32_t received = c.voice ? c.voice->PacketsReceived() : 0;
      const uint32_t lost = c.voice ? c.voice->PacketsLost() : 0;
      Send(c, {SEND_AUDIO_STATISTICS, 0, EncodeSendAudioStatistics(received, lost)});
      return;
    }
    case VOICE_ACTIVITY:
      if (payload.empty()) {
        reason = "empty payload";
        break;
      }
      Event(who + " " + (payload[0] ? "voice" : "silence"));
      return;
    case USER_INTERFACE_FILE_REQUEST:
      HandleUserInterfaceFile(c, payload);
      return;
    case SELECTOR_VOLUME_STEP:
      HandleVolumeStep(c, payload);
      return;
    case ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST:
    case ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE:
      HandleMembership(c, identifier, parameter, payload);
      return;
    case CONFIGURATION_DATA_CLIENT_SELECTORS: {
      SelectorLayoutConfig layout;
      if (!DecodeSelectorConfiguration(payload, layout, reason)) break;
      for (const SelectorKeyConfig& k : layout.keys) {
        if (k.label != -1 && config_.FindLabel(k.label) == nullptr) {
          reason = "selector label " + std::to_string(k.label) + " is not a known label";
          break;
        }
      }
      if (!reason.empty()) break;
      user.selectors = std::move(layout);
      Event(who + " stored: " + std::to_string(user.selectors.keys.size()) + " selectors, " +
            std::to_string(user.selectors.perRow) + " per row, split " +
            std::to_string(user.selectors.splitPoint) + " (parameter " + std::to_string(parameter) +
            ")");
      return;
    }
    case CONFIGURATION_DATA_CLIENT_OPTIONS: {
      ClientOptionsConfig options = user.clientOptions;
      if (!DecodeClientOptions(payload, options, reason)) break;
      user.clientOptions = options;
      Event(who + " stored: hide disabled " + std::to_string(options.hideDisabledSelectors) +
            ", hide legends " + std::to_string(options.hideSelectorLegends) + ", feature bits " +
            std::to_string(options.featureBits));
      return;
    }
    case SELECTOR_ASSIGNMENT_FILTER: {
      AssignmentFilter f;
      if (!DecodeAssignmentFilter(payload, f, reason)) break;
      Event(who + " system " + std::to_string(f.system) + " subsystem " +
            std::to_string(f.subsystem) + " category " + std::to_string(f.category));
      Send(c, {SELECTOR_ASSIGNMENT_LIST_CHANGED, 0, {}});
      return;
    }
    default:
      Event(Who(c) + ": message " + std::to_string(identifier) + " not recognized (" +
            std::to_string(payload.size()) + " bytes)");
      return;
  }
  Event(Who(c) + ": malformed " + MessageName(identifier) + " (" + reason + "), dropped");
}

void SimCore::HandleSelectorRequest(Connection& c, uint16_t identifier,
                                    std::span<const uint8_t> payload) {
  const bool off = identifier == SELECTOR_TALK_OFF || identifier == SELECTOR_LISTEN_OFF;
  SelectorRequest r;
  std::string reason;
  if (!DecodeSelectorRequest(payload, off, r, reason)) {
    Event(Who(c) + ": malformed " + MessageName(identifier) + " (" + reason + "), dropped");
    return;
  }
  if (config_.FindLabel(r.label) == nullptr) {
    Event(Who(c) + ": " + MessageName(identifier) + " for unknown label " +
          std::to_string(r.label) + ", dropped");
    return;
  }
  Event(Who(c) + ": " + MessageName(identifier) + " label " + LabelText(r.label) + " function " +
        FunctionText(r.function) + (r.dimExempt ? " dim-exempt" : ""));
  const uint16_t client = c.user->client;
  switch (identifier) {
    case SELECTOR_TALK_ON:
      Deliver(router_.Talk(client, r.label, true));
      break;
    case SELECTOR_TALK_OFF:
      Deliver(router_.Talk(client, r.label, false));
      break;
    case SELECTOR_LISTEN_ON:
      Deliver(router_.Listen(client, r.label, true));
      break;
    default:
      Deliver(router_.Listen(client, r.label, false));
      break;
  }
}

void SimCore::HandleVolumeStep(Connection& c, std::span<const uint8_t> payload) {
  VolumeStepRequest r;
  std::string reason;
  if (!DecodeVolumeStep(payload, r, reason)) {
    Event(Who(c) + ": malformed SELECTOR_VOLUME_STEP (" + reason + "), dropped");
    return;
  }
  std::vector<VolumeGain>& gains = c.user->gains;
  auto stepGain = [&](VolumeGain& g) {
    g.gain = static_cast<int16_t>(std::clamp<int>(g.gain + r.step, kMinGain, kMaxGain));
  };
  if (r.label == -1 && r.step == -1) {
    gains.clear();
  } else if (r.label == -1) {
    for (VolumeGain& g : gains) stepGain(g);
  } else {
    auto it = std::find_if(gains.begin(), gains.end(),
                           [&](const VolumeGain& g) { return g.label == r.label; });
    if (it == gains.end()) {
      if (gains.size() >= kMaxVolumeGains) {
        Event(Who(c) + ": SELECTOR_VOLUME_STEP label " + LabelText(r.label) +
              ": already 20 gains, ignored");
        return;
      }
      gains.push_back({r.label, 0});
      it = gains.end() - 1;
    }
    stepGain(*it);
    if (it->gain == 0) gains.erase(it);
  }
  std::string list;
  for (const VolumeGain& g : gains) {
    list += (list.empty() ? "" : ", ") + std::to_string(g.label) + ": " +
            std::to_string(g.gain * 6) + " dB";
  }
  Event(Who(c) + ": SELECTOR_VOLUME_STEP label " + std::to_string(r.label) + " step " +
        std::to_string(r.step) + " -> gains [" + list + "]");
  Send(c, {CONFIGURATION_DATA_SELECTOR_VOLUME_GAINS, 0, EncodeVolumeGains(gains)});
}

void SimCore::HandleMembership(Connection& c, uint16_t identifier, uint16_t parameter,
                               std::span<const uint8_t> payload) {
  LabelConfig* line = config_.FindLabel(parameter);
  if (line == nullptr || !line->IsPartyLine()) {
    Event(Who(c) + ": " + MessageName(identifier) + " for " + std::to_string(parameter) +
          ", which is not a party line; dropped");
    return;
  }
  if (identifier == ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE) {
    MembershipUpdate update;
    std::string reason;
    if (!DecodeMembershipUpdate(payload, update, reason)) {
      Event(Who(c) + ": malformed ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE (" + reason + "), dropped");
      return;
    }
    if (update.partyLine != parameter) {
      Event(Who(c) + ": ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE names party line " +
            std::to_string(update.partyLine) + " in its payload and " + std::to_string(parameter) +
            " as parameter; dropped");
      return;
    }
    line->members = update.members;
  }
  std::string list;
  for (uint16_t m : line->members) list += (list.empty() ? "" : " ") + std::to_string(m);
  Event(Who(c) + ": " + MessageName(identifier) + " party line " + LabelText(parameter) +
        " -> members [" + list + "]");
  Send(c, {ADMIN_PARTY_LINE_MEMBERSHIP_RESPONSE, 0, EncodeMembershipList(line->id, line->members)});
}

void SimCore::HandleLoginEnable(Connection& c, std::span<const uint8_t> payload) {
  LoginEnableRequest r;
  std::string reason;
  if (!DecodeLoginEnable(payload, r, reason)) {
    Event(Who(c) + ": malformed CLIENT_LOGIN_ENABLE (" + reason + "), dropped");
    return;
  }
  const LabelConfig* label = config_.FindLabel(r.label);
  UserConfig* target = nullptr;
  if (label != nullptr && label->IsClient() && label->system == 0) {
    target = config_.FindUserByClient(label->index);
  }
  if (target == nullptr) {
    Event(Who(c) + ": CLIENT_LOGIN_ENABLE for " + LabelText(r.label) +
          ", which is no user's client label; dropped");
    return;
  }
  if (!c.user->clientOptions.mayControlClientLogins) {
    Event(Who(c) + ": CLIENT_LOGIN_ENABLE refused: this panel may not control client logins");
    return;
  }
  target->loginEnabled = r.enable;
  Event(Who(c) + ": CLIENT_LOGIN_ENABLE '" + target->login + "' -> login " +
        (r.enable ? "enabled" : "disabled"));
  // Every panel's catalogue shows the changed login state.
  const OutMessage m = LabelMessage(config_, *label);
  for (const auto& [id, other] : connections_) {
    if (other->user != nullptr) Send(*other, m);
  }
}

void SimCore::HandleUserInterfaceFile(Connection& c, std::span<const uint8_t> payload) {
  std::string name;
  std::string reason;
  if (!DecodeUserInterfaceFileRequest(payload, name, reason)) {
    Event(Who(c) + ": malformed USER_INTERFACE_FILE_REQUEST (" + reason + "), dropped");
    return;
  }
  const UiImageConfig* found = nullptr;
  for (const UiImageConfig& image : config_.userInterface.images) {
    if (!image.path.empty() && image.name == name) found = &image;
  }
  static const std::vector<uint8_t> kNone;
  const std::vector<uint8_t>& bytes = found != nullptr ? found->bytes : kNone;
  Send(c, {USER_INTERFACE_FILE, 0, EncodeUserInterfaceFile(name, bytes)});
  Event(Who(c) + ": USER_INTERFACE_FILE_REQUEST '" + name + "' -> " +
        (found != nullptr ? std::to_string(bytes.size()) + " bytes" : "not found (length 0)"));
}

}  // namespace cp::sim

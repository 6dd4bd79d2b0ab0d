#include "tools/stavrel-sim/talk_router.h"

#include <algorithm>

#include "session/protocol/message_ids.h"
#include "tools/stavrel-sim/message_encoders.h"

namespace cp::sim {
namespace {

Delivery Status(uint16_t to, uint16_t label, uint32_t status, bool on) {
  return {to, {SELECTOR_STATUS_INDICATION, 0, EncodeSelectorStatus(label, status, on ? 1 : 0)}};
}

Delivery Indication(uint16_t to, uint16_t label, bool on) {
  return {to, {LABEL_INDICATION, 0, EncodeLabelIndication(label, on ? 1 : 0)}};
}

void Append(std::vector<Delivery>& to, std::vector<Delivery> more) {
  for (Delivery& d : more) to.push_back(std::move(d));
}

}  // namespace

uint16_t TalkRouter::OwnLabel(uint16_t client) const {
  const LabelConfig* l = config_.ClientLabel(client);
  return l != nullptr ? l->id : 0;
}

int TalkRouter::TargetClient(uint16_t label) const {
  const LabelConfig* l = config_.FindLabel(label);
  if (l == nullptr || !l->IsClient() || l->system != 0) return -1;
  return l->index;
}

bool TalkRouter::Reachable(uint16_t label) const {
  const LabelConfig* l = config_.FindLabel(label);
  if (l == nullptr) return false;
  const int target = TargetClient(label);
  if (target >= 0) return IsOnline(static_cast<uint16_t>(target));
  // Labels of other systems depend on that system being on line.
  if (l->type != 0 || l->system != 0) {
    for (const SystemConfig& s : config_.systems) {
      if (s.type == l->type && s.number == l->system) return s.online;
    }
  }
  return true;
}

bool TalkRouter::IsMember(uint16_t label, uint16_t client) const {
  const LabelConfig* l = config_.FindLabel(label);
  return l != nullptr &&
         std::find(l->members.begin(), l->members.end(), client) != l->members.end();
}

size_t TalkRouter::Talkers(uint16_t label, int except) const {
  size_t n = 0;
  for (const auto& [client, paths] : paths_) {
    if (client != except && paths.talks.count(label)) ++n;
  }
  return n;
}

std::vector<uint16_t> TalkRouter::PartyLineAudience(uint16_t label, int except) const {
  std::vector<uint16_t> out;
  for (const auto& [client, paths] : paths_) {
    if (client != except && (IsMember(label, client) || paths.listens.count(label))) {
      out.push_back(client);
    }
  }
  return out;
}

std::vector<Delivery> TalkRouter::SetTalk(uint16_t client, uint16_t label, bool on, bool answer) {
  std::vector<Delivery> out;
  auto it = paths_.find(client);
  if (it == paths_.end()) return out;
  std::set<uint16_t>& talks = it->second.talks;
  const bool changed = on ? talks.insert(label).second : talks.erase(label) != 0;
  if (answer) out.push_back(Status(client, label, kStatusPathFault, on && !Reachable(label)));
  if (!changed) return out;
  const uint16_t own = OwnLabel(client);
  const int target = TargetClient(label);
  if (target >= 0 && target != client && IsOnline(static_cast<uint16_t>(target)) && own != 0) {
    const auto to = static_cast<uint16_t>(target);
    out.push_back(Status(to, own, kStatusIncomingTalk, on));
    out.push_back(Indication(to, own, on));
  }
  const LabelConfig* l = config_.FindLabel(label);
  if (l != nullptr && l->IsPartyLine() && Talkers(label, client) == 0) {
    // The first talker lights the party line for its audience, the last one
    // to leave puts it out.
    for (uint16_t to : PartyLineAudience(label, client)) out.push_back(Indication(to, label, on));
  }
  return out;
}

std::vector<Delivery> TalkRouter::SetListen(uint16_t client, uint16_t label, bool on, bool answer) {
  std::vector<Delivery> out;
  auto it = paths_.find(client);
  if (it == paths_.end()) return out;
  std::set<uint16_t>& listens = it->second.listens;
  const bool changed = on ? listens.insert(label).second : listens.erase(label) != 0;
  if (answer) out.push_back(Status(client, label, kStatusPathFault, on && !Reachable(label)));
  if (!changed) return out;
  const uint16_t own = OwnLabel(client);
  const int target = TargetClient(label);
  if (target >= 0 && target != client && IsOnline(static_cast<uint16_t>(target)) && own != 0) {
    out.push_back(Status(static_cast<uint16_t>(target), own, kStatusIncomingListen, on));
  }
  const LabelConfig* l = config_.FindLabel(label);
  if (l != nullptr && l->IsPartyLine() && !IsMember(label, client) && Talkers(label, client) > 0) {
    out.push_back(Indication(client, label, on));
  }
  return out;
}

std::vector<Delivery> TalkRouter::Talk(uint16_t client, uint16_t label, bool on) {
  return SetTalk(client, label, on, true);
}

std::vector<Delivery> TalkRouter::Listen(uint16_t client, uint16_t label, bool on) {
  return SetListen(client, label, on, true);
}

std::vector<Delivery> TalkRouter::Disconnect(uint16_t client, uint16_t label) {
  std::vector<Delivery> out = SetTalk(client, label, false, true);
  Append(out, SetListen(client, label, false, false));
  return out;
}

std::vector<Delivery> TalkRouter::ClientOnline(uint16_t client) {
  std::vector<Delivery> out;
  paths_[client];
  const uint16_t own = OwnLabel(client);
  for (const auto& [other, paths] : paths_) {
    if (other == client) continue;
    const uint16_t otherLabel = OwnLabel(other);
    if (own != 0 && otherLabel != 0 && paths.talks.count(own)) {
      out.push_back(Status(client, otherLabel, kStatusIncomingTalk, true));
      out.push_back(Indication(client, otherLabel, true));
    }
    if (own != 0 && otherLabel != 0 && paths.listens.count(own)) {
      out.push_back(Status(client, otherLabel, kStatusIncomingListen, true));
    }
    // Paths that reached nobody now reach this panel.
    if (own != 0 && (paths.talks.count(own) || paths.listens.count(own))) {
      out.push_back(Status(other, own, kStatusPathFault, false));
    }
  }
  for (const LabelConfig& l : config_.labels) {
    if (l.IsPartyLine() && IsMember(l.id, client) && Talkers(l.id, client) > 0) {
      out.push_back(Indication(client, l.id, true));
    }
  }
  return out;
}

std::vector<Delivery> TalkRouter::ClientOffline(uint16_t client) {
  std::vector<Delivery> out;
  auto it = paths_.find(client);
  if (it == paths_.end()) return out;
  for (uint16_t label : std::set<uint16_t>(it->second.talks)) {
    Append(out, SetTalk(client, label, false, false));
  }
  for (uint16_t label : std::set<uint16_t>(it->second.listens)) {
    Append(out, SetListen(client, label, false, false));
  }
  paths_.erase(client);
  const uint16_t own = OwnLabel(client);
  for (const auto& [other, paths] : paths_) {
    if (own != 0 && (paths.talks.count(own) || paths.listens.count(own))) {
      out.push_back(Status(other, own, kStatusPathFault, true));
    }
  }
  std::erase_if(out, [client](const Delivery& d) { return d.client == client; });
  return out;
}

std::vector<Delivery> TalkRouter::ReleaseRemote(uint16_t requester, uint16_t remote, uint8_t kind) {
  const uint16_t own = OwnLabel(requester);
  auto it = paths_.find(remote);
  if (own == 0 || it == paths_.end()) return {};
  const bool has = kind == kReleaseListen ? it->second.listens.count(own) != 0
                                          : it->second.talks.count(own) != 0;
  if (!has) return {};
  std::vector<Delivery> out;
  out.push_back({remote,
                 {RELEASE_REMOTE_SELECTOR_REQUEST, 0,
                  EncodeReleaseRemoteSelector(static_cast<int16_t>(requester), own, kind)}});
  Append(out, kind == kReleaseListen ? SetListen(remote, own, false, false)
                                     : SetTalk(remote, own, false, false));
  return out;
}

std::vector<Delivery> TalkRouter::ForceRelease(uint16_t client, uint16_t label, uint8_t kind) {
  if (!IsOnline(client)) return {};
  const int owner = TargetClient(label);
  std::vector<Delivery> out;
  out.push_back({client,
                 {RELEASE_REMOTE_SELECTOR_REQUEST, 0,
                  EncodeReleaseRemoteSelector(static_cast<int16_t>(owner), label, kind)}});
  Append(out, kind == kReleaseListen ? SetListen(client, label, false, false)
                                     : SetTalk(client, label, false, false));
  return out;
}

std::vector<uint16_t> TalkRouter::OnlineClients() const {
  std::vector<uint16_t> out;
  for (const auto& [client, paths] : paths_) out.push_back(client);
  return out;
}

namespace {
const std::set<uint16_t> kNoLabels;
}  // namespace

const std::set<uint16_t>& TalkRouter::Talks(uint16_t client) const {
  auto it = paths_.find(client);
  return it == paths_.end() ? kNoLabels : it->second.talks;
}

const std::set<uint16_t>& TalkRouter::Listens(uint16_t client) const {
  auto it = paths_.find(client);
  return it == paths_.end() ? kNoLabels : it->second.listens;
}

}  // namespace cp::sim

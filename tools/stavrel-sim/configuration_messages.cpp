#include "tools/stavrel-sim/configuration_messages.h"

#include <algorithm>

#include "session/protocol/message_ids.h"
#include "tools/stavrel-sim/message_encoders.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim {
namespace {

Ipv4Bytes AddressOr(const std::string& text, const Ipv4Bytes& fallback) {
  Ipv4Bytes a{};
  if (text.empty() || !ParseIpv4(text, a)) return fallback;
  return a;
}

Ipv4Bytes AddressOf(const std::string& text) {
  return AddressOr(text, Ipv4Bytes{});
}

// Position of a label in the restore lists of servers before 4.0, or -1.
int OldRestoreIndex(const LabelConfig& l) {
  if (l.type != 0 || l.system != 0) return -1;
  if (l.kind == 0 && l.index < 200) return l.index;
  if (l.kind == 1 && l.index < 50) return 200 + l.index;
  if (l.kind == 2 && l.index < 50) return 250 + l.index;
  return -1;
}

}  // namespace

ResolvedServerAddresses ResolveServerAddresses(const ServerAddressesConfig& c,
                                               const Ipv4Bytes& ownAddress, uint16_t tcpPort,
                                               uint16_t audioPort) {
  ResolvedServerAddresses r;
  r.primary = AddressOr(c.primary, ownAddress);
  r.primaryPort = c.primaryPort != 0 ? c.primaryPort : tcpPort;
  r.primaryAudioPort = c.primaryAudioPort != 0 ? c.primaryAudioPort : audioPort;
  r.secondary = AddressOf(c.secondary);
  r.secondaryPort = c.secondaryPort;
  r.secondaryAudioPort = c.secondaryAudioPort;
  r.alternatePrimary = AddressOf(c.alternatePrimary);
  r.alternateSecondary = AddressOf(c.alternateSecondary);
  r.indicationText = c.indicationText;
  r.indicationBackground = c.indicationBackground;
  r.rtspPort = c.rtspPort;
  r.rtspHttpPort = c.rtspHttpPort;
  r.geoMapping = AddressOf(c.geoMapping);
  r.geoMappingPort = c.geoMappingPort;
  return r;
}

OutMessage LabelMessage(const SimConfig& config, const LabelConfig& label) {
  bool loginDisabled = false;
  if (label.IsClient() && label.system == 0) {
    const UserConfig* owner = config.FindUserByClient(label.index);
    loginDisabled = owner != nullptr && !owner->loginEnabled;
  }
  return {CONFIGURATION_DATA_LABEL_INFO, label.id, EncodeLabelRecord(label, loginDisabled)};
}

OutMessage ClientStateMessage(const SimConfig& config, std::span<const uint16_t> onlineClients) {
  WireBitSet clients(kClientStateBits);
  for (uint16_t c : onlineClients) clients.Set(c);
  for (const LabelConfig& label : config.labels) {
    if (label.IsClient() && label.system == 0 && label.clientType == 150) clients.Set(label.index);
  }
  return {CLIENT_CONNECTION_STATE_CHANGE, 0, clients.Bytes()};
}

std::vector<uint8_t> EncodeRestoreSet(const SimConfig& config, std::span<const uint16_t> labels) {
  uint32_t fourZero = 0;
  ParseVersionText("4.0.0.0", fourZero);
  if (!VersionBelow(config.server.version, fourZero)) {
    WireBitSet set(kRestoreBits);
    for (uint16_t label : labels) set.Set(static_cast<size_t>(label - kFirstLabelId));
    return set.Bytes();
  }
  WireBitSet set(kOldRestoreBits);
  for (uint16_t label : labels) {
    const LabelConfig* l = config.FindLabel(label);
    const int index = l != nullptr ? OldRestoreIndex(*l) : -1;
    if (index >= 0) set.Set(static_cast<size_t>(index));
  }
  return set.Bytes();
}

std::vector<OutMessage> BuildConfigurationMessages(const SimConfig& config, const UserConfig& user,
                                                   const ResolvedServerAddresses& addresses,
                                                   std::span<const uint16_t> onlineClients) {
  std::vector<OutMessage> out;
  out.push_back({CONFIGURATION_DATA_LABEL_INFO, 0xFFFF, {}});
  for (const LabelConfig& label : config.labels) out.push_back(LabelMessage(config, label));
  out.push_back({CONFIGURATION_DATA_SYSTEM_LIST,
                 static_cast<uint16_t>(std::min(config.systems.size(), kMaxSystems)),
                 EncodeSystemList(config.systems)});
  out.push_back(
      {CONFIGURATION_DATA_CLIENT_SELECTORS, 0, EncodeSelectorConfiguration(user.selectors)});
  out.push_back({CONFIGURATION_DATA_CLIENT_OPTIONS, 0, EncodeClientOptions(user.clientOptions)});
  out.push_back(
      {CONFIGURATION_DATA_CLIENT_AUDIO_OPTIONS, 0, EncodeAudioOptions(user.audioOptions)});
  out.push_back({CONFIGURATION_DATA_SERVER_ADDRESSES, 0, EncodeServerAddresses(addresses)});
  out.push_back({CONFIGURATION_USER_INTERFACE_SETTINGS, 0,
                 EncodeUserInterfaceSettings(config.userInterface)});
  out.push_back({CONFIGURATION_DATA_SELECTOR_VOLUME_GAINS, 0, EncodeVolumeGains(user.gains)});
  out.push_back(ClientStateMessage(config, onlineClients));
  WireBitSet systems(kSystemStateBits);
  for (const SystemConfig& s : config.systems) {
    if (s.online) systems.Set(s.number);
  }
  out.push_back({SYSTEM_CONNECTION_STATE_CHANGE, 0, systems.Bytes()});
  if (!user.restoreTalk.empty()) {
    out.push_back({CLIENT_RESTORE_TALK_STATE, 0, EncodeRestoreSet(config, user.restoreTalk)});
  }
  if (!user.restoreListen.empty()) {
    out.push_back({CLIENT_RESTORE_LISTEN_STATE, 0, EncodeRestoreSet(config, user.restoreListen)});
  }
  return out;
}

}  // namespace cp::sim

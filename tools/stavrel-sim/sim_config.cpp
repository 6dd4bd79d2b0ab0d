#include "tools/stavrel-sim/sim_config.h"

#include "runtime/text.h"

namespace cp::sim {

const LabelConfig* SimConfig::FindLabel(int label) const {
  for (const LabelConfig& l : labels) {
    if (l.id == label) return &l;
  }
  return nullptr;
}

LabelConfig* SimConfig::FindLabel(int label) {
  return const_cast<LabelConfig*>(static_cast<const SimConfig*>(this)->FindLabel(label));
}

const LabelConfig* SimConfig::ClientLabel(uint16_t client) const {
  for (const LabelConfig& l : labels) {
    if (l.IsClient() && l.system == 0 && l.index == client) return &l;
  }
  return nullptr;
}

const UserConfig* SimConfig::FindUserByClient(uint16_t client) const {
  for (const UserConfig& u : users) {
    if (u.client == client) return &u;
  }
  return nullptr;
}

UserConfig* SimConfig::FindUserByClient(uint16_t client) {
  return const_cast<UserConfig*>(static_cast<const SimConfig*>(this)->FindUserByClient(client));
}

UserConfig* SimConfig::FindUserByLogin(const std::string& login) {
  const std::string wanted = AsciiLower(login);
  for (UserConfig& u : users) {
    if (AsciiLower(u.login) == wanted) return &u;
  }
  return nullptr;
}

}  // namespace cp::sim

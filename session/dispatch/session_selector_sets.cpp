#include "session/dispatch/session_selector_sets.h"

namespace cp {

bool CPartyLineMembership::Store(std::span<const uint8_t> response) {
  if (response.size() > kMembershipBufferBytes) return false;
  std::lock_guard<std::mutex> g(lock_);
  bytes_.assign(response.begin(), response.end());
  return true;
}

std::vector<uint8_t> CPartyLineMembership::Snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return bytes_;
}

void CPartyLineMembership::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  bytes_.clear();
}

}  // namespace cp

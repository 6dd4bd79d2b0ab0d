#include "session/update/update_policy.h"

namespace cp {

void CUpdatePolicy::RejectVersion(uint32_t versionWord) {
  std::lock_guard<std::mutex> g(lock_);
  rejected_.insert(versionWord);
}

bool CUpdatePolicy::IsVersionRejected(uint32_t versionWord) const {
  std::lock_guard<std::mutex> g(lock_);
  return rejected_.count(versionWord) != 0;
}

CUpdatePolicy& ProcessUpdatePolicy() {
  static CUpdatePolicy policy;
  return policy;
}

}  // namespace cp

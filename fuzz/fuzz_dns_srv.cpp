// Random DNS answers through the SRV parsing of the domain login (the answer
// comes from whatever name server the machine asks), and random "kdc"
// entries through the Kerberos configuration's host rule: no read outside
// the answer, at most the bounded number of controllers, and every name
// given on is one that may go into an LDAP address.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/login/domain_authentication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> targets = cp::ParseSrvAnswer(std::span<const uint8_t>(data, size));
  if (targets.size() > cp::kMaxDomainControllers) __builtin_trap();
  for (const std::string& t : targets) {
    if (!cp::IsPlainHostName(t)) __builtin_trap();
  }
  const std::string host =
      cp::KdcEntryHost(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!host.empty() && !cp::IsPlainHostName(host) && host.find(':') == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}

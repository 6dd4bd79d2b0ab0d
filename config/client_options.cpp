#include "config/client_options.h"

namespace cp {

bool ClientOptions::GetFeaturePermission(int bit, bool serverOlderThan4) const {
  if (bit < 0 || bit > 15) return false;
  if (bit == kFeatureRevealInactive && serverOlderThan4) return true;
  if (bit == kFeaturePartyLineAdmin && Bit(2, 3)) return true;
  return (featureBits() >> bit) & 1;
}

}  // namespace cp

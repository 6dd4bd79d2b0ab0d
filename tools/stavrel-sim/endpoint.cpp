#include "tools/stavrel-sim/endpoint.h"

#include "tools/stavrel-sim/record_encoders.h"

namespace cp::sim {

std::string Endpoint::Text() const {
  return Ipv4Text(address) + ":" + std::to_string(port);
}

}  // namespace cp::sim

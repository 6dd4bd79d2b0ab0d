// An IPv4 address and port, as the simulator reports and compares them.
#pragma once

#include <cstdint>
#include <string>

#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

struct Endpoint {
  Ipv4Bytes address{};
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  // "a.b.c.d:port"
  std::string Text() const;
};

}  // namespace cp::sim

// A message the server is about to send: identifier, parameter, payload.
#pragma once

#include <cstdint>
#include <vector>

namespace cp::sim {

struct OutMessage {
  uint16_t identifier = 0;
  uint16_t parameter = 0;
  std::vector<uint8_t> payload;
};

// A message for the panel logged in under `client`.
struct Delivery {
  uint16_t client = 0;
  OutMessage message;
};

}  // namespace cp::sim

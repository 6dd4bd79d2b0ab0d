// Client type codes of the panel models the settings store treats specially.
#pragma once

#include <cstdint>

namespace cp {

// The hardware panel models: codes 13, 14, 15, 20, 21 and 22.
constexpr bool IsHardwarePanelModelCode(uint8_t code) {
  return code == 13 || code == 14 || code == 15 || code == 20 || code == 21 || code == 22;
}

}  // namespace cp

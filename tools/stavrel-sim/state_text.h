// Small helpers for the simulator's state descriptions (SimCore::DescribeState):
// two simulators in the same state describe it with the same text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace cp::sim {

// FNV-1a over the bytes: a short stand-in for a buffer in a description.
inline uint64_t BytesDigest(std::span<const uint8_t> bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// "<size> bytes #<digest>"
inline std::string BytesText(std::span<const uint8_t> bytes) {
  return std::to_string(bytes.size()) + " bytes #" + std::to_string(BytesDigest(bytes));
}

}  // namespace cp::sim

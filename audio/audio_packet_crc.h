// Checksum of the voice datagrams: CRC-16/ARC (reflected polynomial 0xA001,
// no final XOR). "123456789" gives 0xBB3D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cp {

// Continues a CRC over `length` bytes starting from `initial` (0 for a fresh
// checksum). `bytes` may be null only when `length` is 0.
uint16_t AudioPacketCrc(uint16_t initial, const uint8_t* bytes, size_t length);

inline uint16_t AudioPacketCrc(uint16_t initial, std::span<const uint8_t> bytes) {
  return AudioPacketCrc(initial, bytes.data(), bytes.size());
}

}  // namespace cp

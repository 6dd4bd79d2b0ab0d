#include "audio/audio_packet_crc.h"

#include <array>

namespace cp {
namespace {

// One table entry per byte value: the bit-by-bit algorithm run over that byte
// alone, so that a byte costs one look-up instead of eight shifts.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    uint16_t crc = static_cast<uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<uint16_t>(crc >> 1);
    }
    table[value] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

// A byte loop without a branch worth a fuzzer's attention: fuzz builds leave
// it out of the coverage instrumentation (memory checks stay).
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
uint16_t
AudioPacketCrc(uint16_t initial, const uint8_t* bytes, size_t length) {
  uint16_t crc = initial;
  const uint16_t* table = kTable.data();
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFFu]);
  }
  return crc;
}

}  // namespace cp

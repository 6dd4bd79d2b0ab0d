// Fixed-size little-endian byte images built field by field. Writes that
// would fall outside the image are ignored, so a wrong offset can never
// corrupt memory (the record tests catch it instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

class RecordWriter {
 public:
  explicit RecordWriter(size_t size) : bytes_(size, 0) {}

  void U8(size_t offset, uint8_t value);
  void U16(size_t offset, uint16_t value);
  void I16(size_t offset, int16_t value) { U16(offset, static_cast<uint16_t>(value)); }
  void U32(size_t offset, uint32_t value);
  // UTF-16LE text in a field of `units` code units, NUL-padded; the text is
  // cut so that one NUL remains.
  void Text(size_t offset, size_t units, std::string_view text);
  // Four address bytes, first byte first.
  void Address(size_t offset, const Ipv4Bytes& address);
  void Bytes(size_t offset, std::span<const uint8_t> data);

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& View() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  bool Fits(size_t offset, size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  std::vector<uint8_t> bytes_;
};

// Little-endian reads on a received payload; the caller has checked the length.
inline uint16_t PayloadU16(std::span<const uint8_t> p, size_t offset) {
  return offset + 2 <= p.size() ? static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8)) : 0;
}
inline uint32_t PayloadU32(std::span<const uint8_t> p, size_t offset) {
  return offset + 4 <= p.size()
             ? static_cast<uint32_t>(p[offset]) | (static_cast<uint32_t>(p[offset + 1]) << 8) |
                   (static_cast<uint32_t>(p[offset + 2]) << 16) |
                   (static_cast<uint32_t>(p[offset + 3]) << 24)
             : 0;
}

}  // namespace cp::sim

#include "tools/stavrel-sim/record_writer.h"

#include <cstring>

#include "runtime/text.h"

namespace cp::sim {

void RecordWriter::U8(size_t offset, uint8_t value) {
  if (Fits(offset, 1)) bytes_[offset] = value;
}

void RecordWriter::U16(size_t offset, uint16_t value) {
  if (!Fits(offset, 2)) return;
  bytes_[offset] = static_cast<uint8_t>(value);
  bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void RecordWriter::U32(size_t offset, uint32_t value) {
  if (!Fits(offset, 4)) return;
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void RecordWriter::Text(size_t offset, size_t units, std::string_view text) {
  if (!Fits(offset, units * 2)) return;
  WriteUtf16Field(std::span<uint8_t>(bytes_.data() + offset, units * 2), text);
}

void RecordWriter::Address(size_t offset, const Ipv4Bytes& address) {
  if (!Fits(offset, 4)) return;
  std::memcpy(bytes_.data() + offset, address.data(), 4);
}

void RecordWriter::Bytes(size_t offset, std::span<const uint8_t> data) {
  if (!Fits(offset, data.size()) || data.empty()) return;
  std::memcpy(bytes_.data() + offset, data.data(), data.size());
}

}  // namespace cp::sim

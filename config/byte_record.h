// Fixed-size little-endian byte image of a record the server sends.
//
// Records are kept exactly as received and read through typed accessors, so
// that a record sent back to the server carries every byte it came with.
// Reads and writes outside the image read 0 and write nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace cp {
namespace record_bytes {

// Reads `width` bytes at `off` of a `size`-byte image, little-endian or in
// network order; 0 when the field does not fit.
inline uint32_t Get(const uint8_t* image, size_t size, size_t off, size_t width, bool network) {
  if (off > size || width > size - off) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint32_t b = image[off + i];
    v |= network ? b << (8 * (width - 1 - i)) : b << (8 * i);
  }
  return v;
}

// Writes the low `width` bytes of `v` likewise; nothing when it does not fit.
inline void Put(uint8_t* image, size_t size, size_t off, size_t width, bool network, uint32_t v) {
  if (off > size || width > size - off) return;
  for (size_t i = 0; i < width; ++i) {
    image[off + i] = static_cast<uint8_t>(network ? v >> (8 * (width - 1 - i)) : v >> (8 * i));
  }
}

}  // namespace record_bytes

template <size_t N>
class ByteRecord {
 public:
  static constexpr size_t kSize = N;

  ByteRecord() { bytes_.fill(0); }

  std::span<const uint8_t, N> Bytes() const { return bytes_; }
  std::span<uint8_t, N> MutableBytes() { return bytes_; }

  // Copies `data` over the start of the image. A payload longer than the
  // record changes nothing and returns false.
  bool Overlay(std::span<const uint8_t> data) {
    if (data.size() > N) return false;
    for (size_t i = 0; i < data.size(); ++i) bytes_[i] = data[i];
    return true;
  }

  uint8_t U8(size_t off) const { return record_bytes::Get(bytes_.data(), N, off, 1, false); }
  uint16_t U16(size_t off) const {
    return static_cast<uint16_t>(record_bytes::Get(bytes_.data(), N, off, 2, false));
  }
  int16_t I16(size_t off) const { return static_cast<int16_t>(U16(off)); }
  uint32_t U32(size_t off) const { return record_bytes::Get(bytes_.data(), N, off, 4, false); }
  int32_t I32(size_t off) const { return static_cast<int32_t>(U32(off)); }
  // Four bytes in network order (IPv4 addresses) as a host-order value:
  // 192.168.1.10 reads as 0xC0A8010A.
  uint32_t NetU32(size_t off) const { return record_bytes::Get(bytes_.data(), N, off, 4, true); }
  bool Bit(size_t off, int bit) const { return (U8(off) >> bit) & 1; }

  void SetU8(size_t off, uint8_t v) { record_bytes::Put(bytes_.data(), N, off, 1, false, v); }
  void SetU16(size_t off, uint16_t v) { record_bytes::Put(bytes_.data(), N, off, 2, false, v); }
  void SetI16(size_t off, int16_t v) { SetU16(off, static_cast<uint16_t>(v)); }
  void SetU32(size_t off, uint32_t v) { record_bytes::Put(bytes_.data(), N, off, 4, false, v); }
  void SetI32(size_t off, int32_t v) { SetU32(off, static_cast<uint32_t>(v)); }
  void SetNetU32(size_t off, uint32_t v) { record_bytes::Put(bytes_.data(), N, off, 4, true, v); }
  void SetBit(size_t off, int bit, bool on) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    SetU8(off, on ? static_cast<uint8_t>(U8(off) | mask) : static_cast<uint8_t>(U8(off) & ~mask));
  }

  // UTF-16LE text field of `units` code units at `off` (NUL-terminated
  // within the field).
  std::string ReadText(size_t off, size_t units) const {
    if (off > N) return {};
    const size_t bytes = off + 2 * units <= N ? 2 * units : N - off;
    return ReadUtf16Field(std::span<const uint8_t>(bytes_).subspan(off, bytes));
  }
  // Writes text into the field, NUL-padded; false when it had to be cut.
  bool WriteText(size_t off, size_t units, std::string_view text) {
    if (off + 2 * units > N) return false;
    return WriteUtf16Field(std::span<uint8_t>(bytes_).subspan(off, 2 * units), text);
  }

  bool operator==(const ByteRecord&) const = default;

 protected:
  std::array<uint8_t, N> bytes_;
};

}  // namespace cp

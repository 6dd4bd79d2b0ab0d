#include "config/bit_set.h"

#include <algorithm>

namespace cp {

BitSet::BitSet(uint16_t bits) : bits_(bits), bytes_((bits + 7u) / 8u, 0) {}

void BitSet::SetBit(uint32_t n) {
  if (n >= bits_) return;
  bytes_[n / 8] = static_cast<uint8_t>(bytes_[n / 8] | (1u << (n % 8)));
  state_ = kSomeSet;
}

void BitSet::ClearBit(uint32_t n) {
  if (n >= bits_) return;
  bytes_[n / 8] = static_cast<uint8_t>(bytes_[n / 8] & ~(1u << (n % 8)));
}

void BitSet::SetBitTo(uint32_t n, bool on) {
  if (on) {
    SetBit(n);
  } else {
    ClearBit(n);
  }
}

bool BitSet::TestBit(uint32_t n) const {
  if (state_ == kAllClear || n >= bits_) return false;
  return (bytes_[n / 8] >> (n % 8)) & 1;
}

uint16_t BitSet::NextSetBit(uint16_t position) const {
  if (state_ == kAllClear) return kNoBit;
  uint32_t n = position == kNoBit ? 0u : position + 1u;
  while (n < bits_) {
    const uint8_t byte = static_cast<uint8_t>(bytes_[n / 8] >> (n % 8));
    if (byte == 0) {
      n = (n / 8 + 1) * 8;  // the rest of this byte is clear
      continue;
    }
    n += static_cast<uint32_t>(__builtin_ctz(byte));
    return n < bits_ ? static_cast<uint16_t>(n) : kNoBit;
  }
  return kNoBit;
}

void BitSet::Fill(bool set) {
  std::fill(bytes_.begin(), bytes_.end(), set ? 0xFF : 0x00);
  ClearTail();
  state_ = set && bits_ > 0 ? kSomeSet : kAllClear;
}

void BitSet::CopyFrom(const BitSet& other) {
  const size_t n = std::min(bytes_.size(), other.bytes_.size());
  std::copy_n(other.bytes_.begin(), n, bytes_.begin());
  ClearTail();
  state_ = kUnknown;
}

bool BitSet::ReplaceBytes(std::span<const uint8_t> payload) {
  if (payload.size() > bytes_.size()) return false;
  std::copy(payload.begin(), payload.end(), bytes_.begin());
  ClearTail();
  state_ = kUnknown;
  return true;
}

std::span<uint8_t> BitSet::RawBytes() {
  state_ = kUnknown;
  return bytes_;
}

void BitSet::ClearTail() {
  if (bits_ % 8 != 0)
    bytes_.back() = static_cast<uint8_t>(bytes_.back() & ((1u << (bits_ % 8)) - 1));
}

}  // namespace cp

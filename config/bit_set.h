// Bit set of selector restore states and of client and system connection
// states. Bit n lives in byte n / 8 under the mask 1 << (n % 8); bits at or
// beyond the bit count are never set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cp {

class BitSet {
 public:
  // What is known about the bits.
  enum State : uint8_t {
    kSomeSet = 0,   // some bits may be set
    kAllClear = 1,  // all bits known to be clear
    kUnknown = 2,   // bytes were handed out or replaced wholesale
  };
  // Start and end marker of NextSetBit.
  static constexpr uint16_t kNoBit = 0xFFFF;

  // All bits clear, state kAllClear.
  explicit BitSet(uint16_t bits = 0);

  uint16_t BitCount() const { return bits_; }
  size_t ByteCount() const { return bytes_.size(); }
  State GetState() const { return state_; }

  // Bits at or beyond the bit count are ignored.
  void SetBit(uint32_t n);
  void ClearBit(uint32_t n);
  void SetBitTo(uint32_t n, bool on);
  // False when the set is known to be clear or n is beyond the bit count.
  bool TestBit(uint32_t n) const;

  // Next set bit after `position` in ascending order; start with kNoBit.
  // Returns kNoBit at the end.
  uint16_t NextSetBit(uint16_t position) const;

  // All bits set or all clear.
  void Fill(bool set);
  // Copies the bytes of `other` up to the shorter of the two sets.
  void CopyFrom(const BitSet& other);

  // Replaces the first payload.size() bytes with the payload; the rest keep
  // their bits. A payload longer than the set changes nothing and returns
  // false.
  bool ReplaceBytes(std::span<const uint8_t> payload);

  std::span<const uint8_t> Bytes() const { return bytes_; }
  // Raw write access; the state becomes kUnknown. Call ClearTail() after
  // writing to keep bits beyond the bit count clear.
  std::span<uint8_t> RawBytes();
  void ClearTail();

  bool operator==(const BitSet&) const = default;

 private:
  uint16_t bits_ = 0;
  std::vector<uint8_t> bytes_;
  State state_ = kAllClear;
};

}  // namespace cp

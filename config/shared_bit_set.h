// A BitSet handed from the connection thread to the user-interface thread.
// Every operation takes the set's lock; readers get copies, so a reader never
// sees a set half-replaced.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "config/bit_set.h"

namespace cp {

class CSharedBitSet {
 public:
  explicit CSharedBitSet(uint16_t bits) : set_(bits) {}
  CSharedBitSet(const CSharedBitSet&) = delete;
  CSharedBitSet& operator=(const CSharedBitSet&) = delete;

  // Replaces the first payload.size() bytes of the set (a state message).
  // A payload longer than the set is logged under `what` and dropped.
  bool StoreFromPayload(std::span<const uint8_t> payload, const char* what);
  // Replaces the whole set with `other` (bytes up to the shorter length).
  void Assign(const BitSet& other);
  void SetBit(uint32_t n);
  void ClearBit(uint32_t n);
  void Fill(bool set);
  bool TestBit(uint32_t n) const;
  BitSet Snapshot() const;

 private:
  mutable std::mutex mutex_;
  BitSet set_;
};

}  // namespace cp

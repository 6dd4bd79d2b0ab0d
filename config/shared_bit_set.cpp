#include "config/shared_bit_set.h"

#include "runtime/log.h"

namespace cp {

bool CSharedBitSet::StoreFromPayload(std::span<const uint8_t> payload, const char* what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!set_.ReplaceBytes(payload)) {
    LogMessage("***WARNING*** %s dropped: %zu bytes exceed the %zu-byte set", what, payload.size(),
               set_.ByteCount());
    return false;
  }
  return true;
}

void CSharedBitSet::Assign(const BitSet& other) {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.Fill(false);
  set_.CopyFrom(other);
}

void CSharedBitSet::SetBit(uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.SetBit(n);
}

void CSharedBitSet::ClearBit(uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.ClearBit(n);
}

void CSharedBitSet::Fill(bool set) {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.Fill(set);
}

bool CSharedBitSet::TestBit(uint32_t n) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_.TestBit(n);
}

BitSet CSharedBitSet::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

}  // namespace cp

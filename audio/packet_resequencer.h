// Ten slots holding audio packets that arrived ahead of the one the receiver
// is waiting for, so they can be played in order once the gap closes.
//
// Threading: not thread-safe; used by the receive worker thread only.
//
// A packet returned by Take or TakeNearest points into the freed slot and
// stays valid until the next Store (or Clear); decode it at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "audio/audio_packet.h"
#include "runtime/log_limiter.h"

namespace cp {

class CPacketResequencer {
 public:
  static constexpr int kSlotCount = 10;

  // Frees every slot.
  void Clear();

  // Copies the packet at the front of `packet` (length field, ID, payload)
  // into the first free slot, lowest index first. Fails, logs and drops the
  // packet when its length field is below 4, runs past `packet` or exceeds
  // 1405 bytes, when a packet with the same ID is already held, or when all
  // ten slots are used (then every held slot is logged). With `log`, the
  // lines are written only as it allows at `nowMs` (the sender decides how
  // often they happen).
  bool Store(std::span<const uint8_t> packet, LogRateLimiter* log = nullptr, uint32_t nowMs = 0);
  bool Store(const AudioPacketView& packet, LogRateLimiter* log = nullptr, uint32_t nowMs = 0) {
    return Store(packet.bytes, log, nowMs);
  }

  // Frees and returns the first held packet (in slot order) with ID `id`.
  std::optional<AudioPacketView> Take(uint16_t id);
  // Frees and returns the held packet nearest ahead of `id`: the smallest
  // (packet ID - id) modulo 65536, the lower slot on a tie. A packet whose ID
  // is just below `id` (distance 65535) is never chosen.
  std::optional<AudioPacketView> TakeNearest(uint16_t id);

  int GetCount() const { return count_; }

 private:
  AudioPacketView Release(int slot);
  uint16_t SlotId(int slot) const { return ReadLe16(slots_[slot].data() + 2); }
  uint16_t SlotLength(int slot) const { return ReadLe16(slots_[slot].data()); }
  void LogRefused() const;

  int count_ = 0;
  std::array<bool, kSlotCount> used_{};
  std::array<std::array<uint8_t, kAudioPacketMaxHeldBytes>, kSlotCount> slots_{};
};

}  // namespace cp

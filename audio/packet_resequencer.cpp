#include "audio/packet_resequencer.h"

#include <cstring>

#include "runtime/log.h"

namespace cp {

void CPacketResequencer::Clear() {
  used_.fill(false);
  count_ = 0;
}

void CPacketResequencer::LogRefused() const {
  LogMessage("ERROR: Unable to save out of sequence packet!!!");
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (used_[slot]) LogMessage("Postion: %d:, Packet ID: %d", slot, SlotId(slot));
  }
}

bool CPacketResequencer::Store(std::span<const uint8_t> packet, LogRateLimiter* log,
                               uint32_t nowMs) {
  const auto mayLog = [log, nowMs] { return log == nullptr || log->Allow(nowMs); };
  const auto view = ReadAudioPacket(packet);
  if (!view) {
    if (mayLog())
      LogMessage("ERROR: Malformed out of sequence packet dropped (%d bytes)",
                 static_cast<int>(packet.size()));
    return false;
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (used_[slot] && SlotId(slot) == view->packetId) {
      if (mayLog())
        LogMessage("Out of sequence packet ID %d is already held; duplicate dropped",
                   view->packetId);
      return false;
    }
  }
  int free = -1;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!used_[slot]) {
      free = slot;
      break;
    }
  }
  if (free >= 0 && view->bytes.size() > kAudioPacketMaxHeldBytes) {
    if (mayLog()) LogMessage("ERROR: Source packet size too large!!!!");
    free = -1;
  }
  if (free < 0) {
    if (mayLog()) LogRefused();
    return false;
  }
  std::memcpy(slots_[free].data(), view->bytes.data(), view->bytes.size());
  used_[free] = true;
  ++count_;
  return true;
}

AudioPacketView CPacketResequencer::Release(int slot) {
  used_[slot] = false;
  --count_;
  return AudioPacketView{SlotId(slot),
                         std::span<const uint8_t>(slots_[slot].data(), SlotLength(slot))};
}

std::optional<AudioPacketView> CPacketResequencer::Take(uint16_t id) {
  if (count_ == 0) return std::nullopt;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (used_[slot] && SlotId(slot) == id) return Release(slot);
  }
  return std::nullopt;
}

std::optional<AudioPacketView> CPacketResequencer::TakeNearest(uint16_t id) {
  if (count_ == 0) return std::nullopt;
  int best = -1;
  uint16_t bestDistance = 0xFFFF;  // distance 65535 never qualifies
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!used_[slot]) continue;
    const uint16_t distance = static_cast<uint16_t>(SlotId(slot) - id);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = slot;
    }
  }
  if (best < 0) return std::nullopt;
  return Release(best);
}

}  // namespace cp

/*
 * Holds the gain table by label and answers gain queries from it. A message must pass CheckPayload
 * before it reaches gains_; the overlay and the reads all take gainsMutex_, so a reader sees the
 * table before or after a message, not halfway.
 */
#include "config/selector_volume.h"

#include <algorithm>
#include <cstdio>

#include "runtime/log.h"

namespace cp {

bool SelectorVolumeGains::CheckPayload(std::span<const uint8_t> payload, std::string& why) {
  if (payload.size() > kSize) {
    why = std::to_string(payload.size()) + " bytes exceed " + std::to_string(kSize);
    return false;
  }
  if (payload.size() < 2) return true;
  const int count = static_cast<int16_t>(payload[0] | (payload[1] << 8));
  if (count < 0 || count > kMaxPairs) {
    why = "pair count " + std::to_string(count) + " outside 0-20";
    return false;
  }
  // Two count bytes plus 4 per pair: 20 pairs need 82 bytes, the whole record.
  if (payload.size() < 2 + 4 * static_cast<size_t>(count)) {
    why = "pair count " + std::to_string(count) + " exceeds the " + std::to_string(payload.size()) +
          "-byte payload";
    return false;
  }
  return true;
}

int SelectorVolumeGains::GetCount() const {
  return std::clamp<int>(I16(0), 0, kMaxPairs);
}

int SelectorVolumeGains::GetSelectorGain(int labelId) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    // Pair i has its label at 2 + 4i and its gain at 4 + 4i, so pair 1 uses offsets 6 and 8. A
    // stored gain of 0 looks the same as a missing label.
    if (I16(2 + 4 * i) == labelId) return I16(4 + 4 * i);
  }
  return 0;
}

void SelectorVolumeGains::SetPair(int n, int16_t labelId, int16_t gain) {
  // The count is left alone; a pair at or beyond it stays invisible to GetSelectorGain until
  // SetCount covers it.
  if (n < 0 || n >= kMaxPairs) return;
  SetI16(2 + 4 * n, labelId);
  SetI16(4 + 4 * n, gain);
}

std::string FormatSelectorGain(int gain) {
  if (gain == 0) return {};
  char text[16];
  // %d prints its own minus sign, so only positive gains need a literal plus.
  std::snprintf(text, sizeof text, gain < 0 ? "%d dB" : "+%d dB", gain * 6);
  return text;
}

bool CConfigurationDataSelectorVolume::StoreSelectorVolumeGains(std::span<const uint8_t> payload) {
  std::string why;
  if (!SelectorVolumeGains::CheckPayload(payload, why)) {
    LogMessage("***WARNING*** Selector volume gains dropped: %s", why.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(gainsMutex_);
  gains_.Overlay(payload);
  return true;
}

int CConfigurationDataSelectorVolume::GetSelectorGain(int labelId) const {
  std::lock_guard<std::mutex> lock(gainsMutex_);
  return gains_.GetSelectorGain(labelId);
}

SelectorVolumeGains CConfigurationDataSelectorVolume::GetSelectorVolumeGains() const {
  // The copy is made under the lock, so the caller can use it afterwards without locking.
  std::lock_guard<std::mutex> lock(gainsMutex_);
  return gains_;
}

}  // namespace cp

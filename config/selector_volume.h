// Selector volume gains: up to 20 {label ID, gain} pairs (82 bytes), gains in
// steps of 6 dB, and the base of the configuration container that holds them.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "config/byte_record.h"

namespace cp {

class SelectorVolumeGains : public ByteRecord<82> {
 public:
  static constexpr int kMaxPairs = 20;

  // A payload not longer than the record whose count (when carried) is
  // 0-20 with all its pairs in the payload.
  static bool CheckPayload(std::span<const uint8_t> payload, std::string& why);

  // Pair count, bounded to 0-20.
  int GetCount() const;
  // Gain of the first pair with this label, 0 when none.
  int GetSelectorGain(int labelId) const;
  void SetPair(int n, int16_t labelId, int16_t gain);
  void SetCount(int n) { SetI16(0, static_cast<int16_t>(n)); }
};

// Key text of a gain: "-12 dB" for -2, "+6 dB" for 1, empty for 0.
std::string FormatSelectorGain(int gain);

class CConfigurationDataSelectorVolume {
 public:
  CConfigurationDataSelectorVolume() = default;
  CConfigurationDataSelectorVolume(const CConfigurationDataSelectorVolume&) = delete;
  CConfigurationDataSelectorVolume& operator=(const CConfigurationDataSelectorVolume&) = delete;

  // Selector volume gains message; rejected (logged, gains unchanged) when
  // the payload fails SelectorVolumeGains::CheckPayload.
  bool StoreSelectorVolumeGains(std::span<const uint8_t> payload);
  int GetSelectorGain(int labelId) const;
  SelectorVolumeGains GetSelectorVolumeGains() const;

 private:
  mutable std::mutex gainsMutex_;
  SelectorVolumeGains gains_;
};

}  // namespace cp

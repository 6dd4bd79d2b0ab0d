#include "panel/logic/level_meter.h"

#include <algorithm>
#include <cmath>

namespace cp {

double LevelMeterDb(uint32_t peak) {
  if (peak == 0) return kLevelMeterFloorDb;
  const double ratio = static_cast<double>(std::min(peak, kLevelMeterFullScale)) /
                       static_cast<double>(kLevelMeterFullScale);
  return std::max(kLevelMeterFloorDb, 20.0 * std::log10(ratio));
}

void LevelMeterBallistics::Update(uint32_t peak, uint32_t elapsedMs) {
  const double fallen =
      levelDb_ - kLevelMeterFallDbPerSecond * static_cast<double>(elapsedMs) / 1000.0;
  levelDb_ = std::max({LevelMeterDb(peak), fallen, kLevelMeterFloorDb});
}

double LevelMeterBallistics::Fraction() const {
  return std::clamp((levelDb_ - kLevelMeterFloorDb) / -kLevelMeterFloorDb, 0.0, 1.0);
}

}  // namespace cp

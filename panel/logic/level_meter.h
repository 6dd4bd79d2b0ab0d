// The level meters of the panel window as shown: a 16-bit peak (0 to 32767,
// the value the audio meters report) on a logarithmic scale from -60 dBFS to
// 0 dBFS. The shown level jumps up to every louder peak and otherwise falls
// by 20 dB a second, so a short word stays readable and silence empties the
// meter within three seconds.
#pragma once

#include <cstdint>

namespace cp {

inline constexpr double kLevelMeterFloorDb = -60.0;
inline constexpr double kLevelMeterFallDbPerSecond = 20.0;
inline constexpr uint32_t kLevelMeterFullScale = 32767;

// dBFS of a peak (full scale 0 dB), never below the floor.
double LevelMeterDb(uint32_t peak);

class LevelMeterBallistics {
 public:
  // The peak taken since the last update, `elapsedMs` after it.
  void Update(uint32_t peak, uint32_t elapsedMs);
  void Reset() { levelDb_ = kLevelMeterFloorDb; }
  // The level shown, in dBFS.
  double LevelDb() const { return levelDb_; }
  // The part of the meter lit: 0 at the floor, 1 at full scale.
  double Fraction() const;

 private:
  double levelDb_ = kLevelMeterFloorDb;
};

}  // namespace cp

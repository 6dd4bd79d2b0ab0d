// The window's level meters as shown: the logarithmic scale of a peak and
// the fall of the shown level.
#include "panel/logic/level_meter.h"

#include <gtest/gtest.h>

namespace cp {
namespace {

TEST(LevelMeter, PeaksOnTheDecibelScaleFromTheFloorToFullScale) {
  const struct {
    uint32_t peak;
    double db;
  } cases[] = {
      {0, -60.0},    {1, -60.0},    {32, -60.0},  {33, -59.9},
      {3277, -20.0}, {16384, -6.0}, {32767, 0.0}, {40000, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(LevelMeterDb(c.peak), c.db, 0.05) << c.peak;
}

TEST(LevelMeter, HoldsTheLoudestPeakAndFallsTwentyDecibelsASecond) {
  LevelMeterBallistics m;
  EXPECT_DOUBLE_EQ(m.Fraction(), 0.0);
  m.Update(32767, 50);
  EXPECT_DOUBLE_EQ(m.LevelDb(), 0.0);
  EXPECT_DOUBLE_EQ(m.Fraction(), 1.0);
  // Quieter peaks and silence: the level falls at its rate, not to them.
  m.Update(3277, 250);
  EXPECT_NEAR(m.LevelDb(), -5.0, 1e-9);
  m.Update(0, 250);
  EXPECT_NEAR(m.LevelDb(), -10.0, 1e-9);
  EXPECT_NEAR(m.Fraction(), 50.0 / 60.0, 1e-9);
  // A louder peak than the falling level shows at once.
  m.Update(16384, 1000);
  EXPECT_NEAR(m.LevelDb(), -6.0, 0.05);
  // Silence empties it and it stays at the floor.
  m.Update(0, 10000);
  EXPECT_DOUBLE_EQ(m.LevelDb(), kLevelMeterFloorDb);
  m.Update(0, 50);
  EXPECT_DOUBLE_EQ(m.Fraction(), 0.0);
  m.Update(32767, 0);
  m.Reset();
  EXPECT_DOUBLE_EQ(m.Fraction(), 0.0);
}

}  // namespace
}  // namespace cp

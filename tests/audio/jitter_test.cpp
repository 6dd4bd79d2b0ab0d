#include <gtest/gtest.h>

#include <vector>

#include "audio/jitter.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

TEST(MeasureJitter, IsTheDeviationFromTheExpectedInterval) {
  struct Row {
    uint32_t arrival, previous, interval;
    int16_t jitter;
  };
  const Row rows[] = {
      {1040, 1000, 40, 0},         {1065, 1000, 40, 25}, {1010, 1000, 40, -30},
      {1000, 1000, 20, -20},       {990, 1000, 20, -10},  // clock went back 10 ms
      {5, 0xFFFFFFF0u, 20, 1},                            // across the 32-bit wrap: 21 ms elapsed
      {100000, 1000, 20, 32767},                          // saturates instead of wrapping around
      {1000, 1000, 40000, -32768},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MeasureJitter(row.arrival, row.previous, row.interval), row.jitter)
        << row.arrival << " " << row.previous;
  }
}

TEST(AdaptJitterBufferSize, NeedIsJitterRoundedUpToFramesPlusOne) {
  const std::pair<int16_t, uint16_t> rows[] = {{0, 20},   {19, 20},        {20, 40},
                                               {-45, 60}, {-32768, 32780}, {32767, 32780}};
  for (auto [jitter, needed] : rows) EXPECT_EQ(JitterNeededMs(jitter, 20), needed) << jitter;
  EXPECT_EQ(JitterNeededMs(-32768, 60000), 60000);
  EXPECT_EQ(JitterNeededMs(32767, 40000), 40000);
  EXPECT_EQ(JitterNeededMs(-32768, 40000), 40000);
  EXPECT_EQ(JitterNeededMs(-32768, 32768), 65535) << "2 x 32768 saturates";
  EXPECT_EQ(JitterNeededMs(50, 0), 0);
}

// Feeds samples and returns the size after each window of 100.
std::vector<uint16_t> RunWindows(JitterAdaptation& state, uint16_t& size,
                                 const std::vector<std::vector<int16_t>>& windows) {
  std::vector<uint16_t> sizes;
  for (const auto& window : windows) {
    for (size_t i = 0; i < 100; ++i) {
      const int16_t jitter = i < window.size() ? window[i] : 0;
      const uint16_t before = size;
      const bool changed = AdaptJitterBufferSize(state, jitter, 20, size);
      EXPECT_EQ(changed, size != before);
      if (i < 99) {
        EXPECT_FALSE(changed) << "only a complete window changes the size";
      }
    }
    sizes.push_back(size);
  }
  return sizes;
}

TEST(AdaptJitterBufferSize, GrowsOnFourOverSizeSamplesInAWindow) {
  test::LogCapture log;
  JitterAdaptation state;
  uint16_t size = 40;
  // Window 1: three samples need 60 (not enough); window 2: four need 60.
  const auto sizes = RunWindows(state, size, {{45, 45, 45}, {45, 45, 45, 45}});
  EXPECT_EQ(sizes, (std::vector<uint16_t>{40, 60}));
  EXPECT_EQ(log.Count("Jitter Buffer Size Increased ... Current Size: 40, New Size: 60 "), 1);
}

TEST(AdaptJitterBufferSize, ShrinksAtTheSixthQuietWindowInARow) {
  test::LogCapture log;
  JitterAdaptation state;
  uint16_t size = 60;
  // Largest need 40 in each window.
  const std::vector<int16_t> quiet = {25};
  auto sizes = RunWindows(state, size, {quiet, quiet, quiet, quiet, quiet, quiet});
  EXPECT_EQ(sizes, (std::vector<uint16_t>{60, 60, 60, 60, 60, 40}));
  EXPECT_EQ(log.Count("Jitter Buffer Size Decreased ... Current Size: 60, New Size: 40 "), 1);

  // A window with one to three over-size samples neither grows the buffer nor
  // counts as quiet: it starts the count of quiet windows again.
  size = 60;
  state = {};
  const std::vector<int16_t> spiky = {70};  // needs 80 once
  sizes = RunWindows(state, size,
                     {quiet, quiet, quiet, quiet, spiky, quiet, quiet, quiet, quiet, quiet, quiet});
  EXPECT_EQ(sizes, (std::vector<uint16_t>{60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 40}));
}

TEST(AdaptJitterBufferSize, IgnoresAZeroFrameDuration) {
  JitterAdaptation state;
  uint16_t size = 20;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(AdaptJitterBufferSize(state, 500, 0, size));
  EXPECT_EQ(size, 20);
}

}  // namespace
}  // namespace cp

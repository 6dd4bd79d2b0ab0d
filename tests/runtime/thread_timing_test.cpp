#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/clock.h"
#include "runtime/stopwatch.h"
#include "runtime/thread.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

TEST(StopwatchTest, DurationExpiryRestartAndWrap) {
  ManualClock clock(1000);
  Stopwatch sw(clock);
  sw.Set(0);
  EXPECT_TRUE(sw.Expired());
  EXPECT_FALSE(sw.Enabled());

  sw.Set(3500);
  EXPECT_TRUE(sw.Enabled());
  clock.Advance(3499);
  EXPECT_FALSE(sw.Expired());
  clock.Advance(1);
  EXPECT_TRUE(sw.Expired());
  sw.Restart();
  EXPECT_FALSE(sw.Expired());
  EXPECT_EQ(sw.Duration(), 3500u);

  // Across the 32-bit wrap of the millisecond clock.
  clock.Set(0xFFFFFF00u);
  sw.Set(1000);
  clock.Advance(0x200);  // now wrapped past zero
  EXPECT_EQ(sw.Elapsed(), 0x200u);
  EXPECT_FALSE(sw.Expired());
  clock.Advance(1000);
  EXPECT_TRUE(sw.Expired());
}

class FlagThread : public CThread {
 public:
  using CThread::CThread;
  std::atomic<bool> release{false};
  std::atomic<int> passes{0};
  bool honourStop = true;

 protected:
  void Thread() override {
    while (!(honourStop && IsStopRequested()) && !release.load()) {
      passes.fetch_add(1);
      SleepMs(1);
    }
  }
};

TEST(ThreadTest, StartTwiceIsRefusedAndStopWaitsForTheBody) {
  test::LogCapture log;
  FlagThread t("worker");
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start());
  EXPECT_TRUE(log.Contains("***ERROR*** Attempt to start a thread that is already running"));
  t.StopAndWait();
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.IsStopRequested());
  // The object can be started again once its body has returned.
  ASSERT_TRUE(t.Start());
  t.StopAndWait();
  // Stopping a thread that does not run returns at once.
  t.StopAndWait();
}

TEST(ThreadTest, StopOfAThreadIgnoringTheFlagWarnsEvery250ms) {
  test::LogCapture log;
  FlagThread t("stubborn");
  t.honourStop = false;
  ASSERT_TRUE(t.Start());
  std::thread releaser([&] {
    while (log.Count("***WARNING*** Waiting for thread to stop") < 2) SleepMs(5);
    t.release.store(true);
  });
  t.StopAndWait();
  releaser.join();
  EXPECT_TRUE(
      log.Contains("Waiting for thread to stop ... Description: stubborn, Elapsed Time: 250ms"));
  EXPECT_TRUE(
      log.Contains("Waiting for thread to stop ... Description: stubborn, Elapsed Time: 500ms"));
  EXPECT_FALSE(t.IsRunning());
}

class SelfDeletingThread : public CThread {
 public:
  explicit SelfDeletingThread(std::atomic<bool>* done) : done_(done) {}
  ~SelfDeletingThread() override { done_->store(true); }

 protected:
  void Thread() override {}

 private:
  std::atomic<bool>* done_;
};

TEST(ThreadTest, AutoDeleteDestroysTheObjectWhenTheBodyReturns) {
  std::atomic<bool> deleted{false};
  auto* t = new SelfDeletingThread(&deleted);
  t->SetAutoDelete();
  ASSERT_TRUE(t->Start());
  for (int i = 0; i < 2000 && !deleted.load(); ++i) SleepMs(1);
  EXPECT_TRUE(deleted.load());
}

TEST(TimerResolutionTest, SetSameReleaseAndNotices) {
  test::LogCapture log;
  SetSystemTimerResolution(4);
  EXPECT_EQ(GetSystemTimerResolution(), 4);
  EXPECT_TRUE(log.Contains("***NOTICE*** Global System Timer Resolution set to 4 ms!"));
  log.Clear();
  SetSystemTimerResolution(4);  // unchanged: nothing happens
  EXPECT_TRUE(log.Lines().empty());
  SetSystemTimerResolution(0);
  EXPECT_EQ(GetSystemTimerResolution(), 0);
  EXPECT_TRUE(
      log.Contains("***NOTICE*** Global System Timer Resolution restored after change to 4 ms!"));
  EXPECT_GE(MeasureSleepGranularity(), 1);
}

// Scripted processor times for the sampler.
CpuUsageSampler::Times g_times;
bool g_timesAvailable = true;
uint32_t g_tick = 0;
bool ScriptedTimes(CpuUsageSampler::Times& t) {
  t = g_times;
  return g_timesAvailable;
}
uint32_t ScriptedTick() {
  return g_tick;
}

TEST(CpuUsageSamplerTest, AveragesRateLimitsAndMissingSource) {
  g_times = {};
  g_tick = 0;
  g_timesAvailable = true;
  CpuUsageSampler sampler(&ScriptedTimes, &ScriptedTick);
  int sys = -1, proc = -1;
  // 1000 ticks of which 250 idle (kernel includes idle), process used 100.
  g_times = {250, 600, 400, 60, 40};
  g_tick = 1000;
  sampler.Sample(sys, proc);
  EXPECT_EQ(sys, 75);
  EXPECT_EQ(proc, 10);
  // Within 500 ms the same values come back although the times moved.
  g_times = {1250, 1600, 400, 60, 40};
  g_tick = 1400;
  sampler.Sample(sys, proc);
  EXPECT_EQ(sys, 75);
  EXPECT_EQ(proc, 10);
  // Next measurement: 1000 ticks fully idle -> 0 %; average of (75, 0).
  g_tick = 1600;
  sampler.Sample(sys, proc);
  EXPECT_EQ(sys, 37);
  EXPECT_EQ(proc, 5);

  CpuUsageSampler none(&ScriptedTimes, &ScriptedTick);
  g_timesAvailable = false;
  g_tick = 5000;
  none.Sample(sys, proc);
  EXPECT_EQ(sys, 0);
  EXPECT_EQ(proc, 0);
}

TEST(CpuUsageSamplerTest, RealSourceGivesPercentages) {
  CpuUsageSampler::Times t;
  ASSERT_TRUE(ReadProcCpuTimes(t));
  EXPECT_GT(t.kernel + t.user, 0u);
  int sys = -1, proc = -1;
  CpuUsageSampler::Instance().Sample(sys, proc);
  EXPECT_GE(sys, 0);
  EXPECT_LE(sys, 100);
  EXPECT_GE(proc, 0);
  EXPECT_LE(proc, 100);
}

}  // namespace
}  // namespace cp

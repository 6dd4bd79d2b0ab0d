#include "session/audio/audio_device_watcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/memory_sound_system.h"
#include "session/dispatch/panel_commands.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

class RecordingSink final : public IPanelCommandSink {
 public:
  void PostPanelCommand(uint32_t command, uint32_t parameter) override {
    std::lock_guard<std::mutex> g(lock_);
    posted_.emplace_back(command, parameter);
  }
  std::vector<std::pair<uint32_t, uint32_t>> Posted() {
    std::lock_guard<std::mutex> g(lock_);
    return posted_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<uint32_t, uint32_t>> posted_;
};

class AudioDeviceWatcherTest : public ::testing::Test {
 protected:
  // Polls every 10 ms as the panel's loop does, for `ms` milliseconds.
  void Run(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      clock_.Advance(10);
      watcher_.Poll();
    }
  }
  size_t Commands() { return sink_.Posted().size(); }

  ManualClock clock_{1000};
  RecordingSink sink_;
  CAudioDeviceWatcher watcher_{sink_, clock_};
};

TEST_F(AudioDeviceWatcherTest, ABurstOfChangesGivesOneCommandHalfASecondAfterTheLast) {
  test::LogCapture log;
  watcher_.OnSoundDeviceEvent({SoundDeviceEventKind::kAdded, SoundFlow::kRender, 3});
  Run(300);
  watcher_.OnSoundDeviceEvent({SoundDeviceEventKind::kRemoved, SoundFlow::kCapture, 4});
  Run(490);
  EXPECT_EQ(Commands(), 0u);
  Run(10);
  ASSERT_EQ(Commands(), 1u);
  EXPECT_EQ(sink_.Posted()[0], std::make_pair(static_cast<uint32_t>(IDM_AUDIO_CHANGED), 0u));
  Run(2000);
  EXPECT_EQ(Commands(), 1u);
  EXPECT_EQ(log.Count("Device Change Event: Device Arrival for Device Interface"), 1);
  EXPECT_EQ(log.Count("Device Change Event: Device Remove Complete for Device Interface"), 1);

  // A later change starts a new settle period.
  watcher_.OnSoundDeviceEvent({SoundDeviceEventKind::kAdded, SoundFlow::kRender, 5});
  Run(500);
  EXPECT_EQ(Commands(), 2u);
}

TEST_F(AudioDeviceWatcherTest, ServerLossIsReportedOnce) {
  EXPECT_FALSE(watcher_.TakeServerLost());
  watcher_.OnSoundDeviceEvent({SoundDeviceEventKind::kServerLost, SoundFlow::kRender, 0});
  Run(500);
  EXPECT_EQ(Commands(), 1u);
  EXPECT_TRUE(watcher_.TakeServerLost());
  EXPECT_FALSE(watcher_.TakeServerLost());
}

// Events from the sound system's thread while the panel's thread polls.
TEST_F(AudioDeviceWatcherTest, EventsFromTheSoundSystemThreadAreSafe) {
  MemorySoundSystem sound;
  sound.SetDeviceListener(&watcher_);
  std::thread plug([&] {
    for (int i = 0; i < 200; ++i) {
      MemorySoundSystem::DeviceSetup setup;
      setup.name = "USB Headset";
      sound.RemoveDevice(sound.AddDevice(setup));
    }
  });
  for (int i = 0; i < 200; ++i) watcher_.Poll();
  plug.join();
  sound.SetDeviceListener(nullptr);
  Run(500);
  EXPECT_EQ(Commands(), 1u);
}

}  // namespace
}  // namespace cp

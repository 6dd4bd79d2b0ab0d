// The sound server's default sink and source on a real PulseAudio server:
// marked in the device lists, named by DefaultDeviceName, and a new default
// announced like an arriving device.
#include <gtest/gtest.h>

#include "audio/audio_devices.h"
#include "audio/pulse/pulse_sound_system.h"
#include "tests/audio/pulse/pulse_test_support.h"

namespace cp {
namespace {

using test::Shell;

// The server's default of `what` ("Sink" or "Source") as pactl tells it.
std::string ServerDefault(const std::string& what) {
  const std::string info = Shell("pactl info");
  const std::string key = "Default " + what + ": ";
  const size_t at = info.find(key);
  if (at == std::string::npos) return {};
  return info.substr(at + key.size(), info.find('\n', at) - at - key.size());
}

// The ids of the endpoints of `flow` marked as the default.
std::vector<std::string> Marked(ISoundSystem& sound, SoundFlow flow) {
  SoundDeviceCollection devices;
  EXPECT_EQ(sound.EnumerateDevices(flow, &devices), 0);
  std::vector<std::string> ids;
  for (const SoundDevice& d : devices)
    if (d.isDefault) ids.push_back(d.id);
  return ids;
}

TEST(PulseDefaults, TheServersDefaultIsMarkedNamedAndAnnouncedWhenItChanges) {
  const std::string sinkBefore = ServerDefault("Sink");
  const std::string sourceBefore = ServerDefault("Source");
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  Shell("pactl set-default-sink speaker");
  Shell("pactl set-default-source mic");
  ASSERT_TRUE(test::Eventually([] { return ServerDefault("Sink") == "speaker"; }));
  EXPECT_EQ(Marked(sound, SoundFlow::kRender), std::vector<std::string>{"speaker"});
  EXPECT_EQ(Marked(sound, SoundFlow::kCapture), std::vector<std::string>{"mic"});
  EXPECT_EQ(DefaultDeviceName(sound, SoundFlow::kRender), "Speaker");
  EXPECT_EQ(DefaultDeviceName(sound, SoundFlow::kCapture), "Null_Mic");

  test::EventLog events;
  sound.SetDeviceListener(&events);
  Shell("pactl set-default-sink headset");
  EXPECT_TRUE(events.WaitFor(SoundDeviceEventKind::kAdded, SoundFlow::kRender, 3000));
  EXPECT_EQ(DefaultDeviceName(sound, SoundFlow::kRender), "Intercom Headset");
  EXPECT_FALSE(events.WaitFor(SoundDeviceEventKind::kAdded, SoundFlow::kCapture, 10));

  // A monitor as the default source is not listed, so no default is named.
  Shell("pactl set-default-source headset.monitor");
  EXPECT_TRUE(events.WaitFor(SoundDeviceEventKind::kAdded, SoundFlow::kCapture, 3000));
  EXPECT_TRUE(Marked(sound, SoundFlow::kCapture).empty());
  EXPECT_EQ(DefaultDeviceName(sound, SoundFlow::kCapture), std::nullopt);
  sound.SetDeviceListener(nullptr);

  if (!sinkBefore.empty()) Shell("pactl set-default-sink " + sinkBefore);
  if (!sourceBefore.empty()) Shell("pactl set-default-source " + sourceBefore);
}

}  // namespace
}  // namespace cp

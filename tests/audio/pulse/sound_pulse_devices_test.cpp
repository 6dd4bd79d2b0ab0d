// Endpoints, endpoint volumes, hot-plug events and a dying server, on a real
// PulseAudio server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "audio/audio_devices.h"
#include "audio/pulse/pulse_sound_system.h"
#include "tests/audio/pulse/pulse_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

using test::Shell;

std::vector<std::string> Names(ISoundSystem& sound, int flow) {
  CFilterList list;
  EXPECT_EQ(EnumFiltersToList(sound, flow, list), 0);
  std::vector<std::string> names;
  for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.GetName(i));
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(PulseDevices, EndpointsAreListedAndSelectedByFriendlyName) {
  PulseSoundSystem sound;
  const auto render = Names(sound, 0);
  EXPECT_TRUE(Has(render, "Intercom Headset"));
  EXPECT_TRUE(Has(render, "Speaker"));
  const auto capture = Names(sound, 1);
  EXPECT_TRUE(Has(capture, "Null_Mic"));
  EXPECT_FALSE(Has(capture, "Monitor of Intercom Headset"));  // monitors hidden by default

  PulseSoundSystem::Options options;
  options.listMonitorSources = true;
  PulseSoundSystem withMonitors(options);
  EXPECT_TRUE(Has(Names(withMonitors, 1), "Monitor of Intercom Headset"));

  SoundDeviceCollection devices;
  ASSERT_EQ(sound.EnumerateDevices(SoundFlow::kRender, &devices), 0);
  int index = -1;
  ASSERT_TRUE(SelectDevice(devices, "Intercom Headset", &index));
  EXPECT_EQ(devices[index].id, "headset");
  EXPECT_FALSE(SelectDevice(devices, "intercom headset", &index));
}

TEST(PulseDevices, MixFormatAndDecibelRange) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  SoundFormat format;
  ASSERT_EQ(sound.GetMixFormat(SoundFlow::kRender, "headset", &format), 0);
  EXPECT_EQ(format, (SoundFormat{2, 48000}));
  ASSERT_EQ(sound.GetMixFormat(SoundFlow::kCapture, "mic", &format), 0);
  EXPECT_EQ(format, (SoundFormat{1, 48000}));
  EXPECT_EQ(sound.GetMixFormat(SoundFlow::kRender, "no_such_sink", &format), kSoundErrorNotFound);
  EXPECT_EQ(sound.GetMixFormat(SoundFlow::kRender, "mic", &format), kSoundErrorNotFound);

  SoundFormat closest;
  EXPECT_EQ(sound.IsFormatSupported(SoundFlow::kRender, "speaker", {2, 48000}, &closest), kSoundOk);
  EXPECT_EQ(sound.IsFormatSupported(SoundFlow::kRender, "speaker", {1, 16000}, &closest),
            kSoundFalse);
  EXPECT_EQ(closest, (SoundFormat{2, 48000}));

  // A software-volume sink: 100 % is unity gain, so the level is a straight line.
  float minDb = 0, maxDb = 1;
  ASSERT_EQ(sound.GetEndpointVolumeRange(SoundFlow::kRender, "headset", &minDb, &maxDb), 0);
  EXPECT_EQ(maxDb, 0.0f);
  EXPECT_LT(minDb, -60.0f);
}

TEST(PulseDevices, SourceVolumeIsTheInputLevel) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  for (float level : {0.6f, 0.2f, 1.0f}) {
    ASSERT_EQ(sound.SetEndpointVolumeScalar(SoundFlow::kCapture, "mic", level), 0);
    float read = -1;
    ASSERT_EQ(sound.GetEndpointVolumeScalar(SoundFlow::kCapture, "mic", &read), 0);
    EXPECT_NEAR(read, level, 1e-4);
    // Another client sees the same slider position.
    const std::string shown = Shell("pactl get-source-volume mic");
    EXPECT_NE(shown.find(std::to_string(static_cast<int>(level * 100 + 0.5f)) + "%"),
              std::string::npos)
        << shown;
  }
  EXPECT_EQ(sound.SetEndpointVolumeScalar(SoundFlow::kCapture, "mic", 1.5f), kSoundErrorInvalidArg);
  EXPECT_EQ(sound.SetEndpointVolumeScalar(SoundFlow::kCapture, "nothing", 0.5f),
            kSoundErrorNotFound);
}

TEST(PulseDevices, LoadedAndUnloadedSinkIsAnnouncedAndItsStreamDies) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  test::EventLog events;
  sound.SetDeviceListener(&events);

  const std::string module =
      test::Trimmed(Shell("pactl load-module module-null-sink sink_name=cp_hotplug rate=44100 "
                          "sink_properties=device.description=Hotplug"));
  ASSERT_FALSE(module.empty());
  uint32_t added = 0;
  EXPECT_TRUE(events.WaitFor(SoundDeviceEventKind::kAdded, SoundFlow::kRender, 3000, &added));
  EXPECT_EQ(test::FindId(sound, SoundFlow::kRender, "Hotplug"), "cp_hotplug");

  std::unique_ptr<ISoundRenderStream> stream;
  ASSERT_EQ(sound.OpenRenderStream("cp_hotplug", &stream), 0);
  EXPECT_EQ(stream->Format(), (SoundFormat{2, 44100}));

  Shell("pactl unload-module " + module);
  uint32_t removed = 0;
  EXPECT_TRUE(events.WaitFor(SoundDeviceEventKind::kRemoved, SoundFlow::kRender, 3000, &removed));
  EXPECT_EQ(removed, added);
  // The stream learns it on its own connection to the server, which may
  // come a little after the device event: its handle wakes the owner, whose
  // next call sees the loss.
  uint32_t padding = 0;
  EXPECT_TRUE(test::Eventually([&] {
    return stream->Wait(100) && stream->GetCurrentPadding(&padding) == kSoundErrorDeviceInvalidated;
  }));
  float* data = nullptr;
  EXPECT_EQ(stream->GetBuffer(1, &data), kSoundErrorDeviceInvalidated);
  EXPECT_EQ(stream->Start(), kSoundErrorDeviceInvalidated);
  EXPECT_EQ(test::FindId(sound, SoundFlow::kRender, "Hotplug"), "");
  sound.SetDeviceListener(nullptr);
}

// A jack plugged into a port changes the endpoint (a "change" event), it
// does not add one. The null sinks of the test server have no ports, so the
// other change the device list shows, a new friendly name (set through the
// server's command language), stands in for it: both go through the same
// comparison of what the list shows before and after.
TEST(PulseDevices, AnEndpointThatChangesWhatTheListShowsIsAnnouncedAVolumeChangeIsNot) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  test::EventLog events;
  sound.SetDeviceListener(&events);
  const std::string module =
      test::Trimmed(Shell("pactl load-module module-null-sink sink_name=cp_jack rate=48000 "
                          "sink_properties=device.description=Jack"));
  ASSERT_FALSE(module.empty());
  uint32_t added = 0;
  ASSERT_TRUE(events.WaitFor(SoundDeviceEventKind::kAdded, SoundFlow::kRender, 3000, &added));
  // The endpoint's state is recorded once it is known.
  ASSERT_TRUE(
      test::Eventually([&] { return !test::FindId(sound, SoundFlow::kRender, "Jack").empty(); }));
  events.Clear();

  Shell("pactl set-sink-volume cp_jack 40%");
  Shell("pactl set-source-volume cp_jack.monitor 60%");
  EXPECT_FALSE(events.WaitFor(SoundDeviceEventKind::kAdded, SoundFlow::kRender, 500));
  EXPECT_FALSE(events.WaitFor(SoundDeviceEventKind::kRemoved, SoundFlow::kRender, 10));

  if (Shell("pactl info").find("PipeWire") != std::string::npos) {
    // PipeWire's PulseAudio server has no command language to rename with.
    Shell("pactl unload-module " + module);
    GTEST_SKIP() << "renaming a sink needs PulseAudio's command language";
  }
  ASSERT_TRUE(test::PulseCommand("update-sink-proplist cp_jack device.description=Jack2"));
  uint32_t changed = 0;
  EXPECT_TRUE(events.WaitFor(SoundDeviceEventKind::kAdded, SoundFlow::kRender, 3000, &changed));
  EXPECT_EQ(changed, added);
  EXPECT_EQ(test::FindId(sound, SoundFlow::kRender, "Jack2"), "cp_jack");

  Shell("pactl unload-module " + module);
  EXPECT_TRUE(events.WaitFor(SoundDeviceEventKind::kRemoved, SoundFlow::kRender, 3000));
  sound.SetDeviceListener(nullptr);
}

TEST(PulseServer, UnreachableServerFailsFastWithoutHanging) {
  PulseSoundSystem::Options options;
  options.server = "unix:/nonexistent/cp-pulse/native";
  PulseSoundSystem sound(options);
  test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sound.Connect(), kSoundErrorServiceNotRunning);
  SoundDeviceCollection devices;
  EXPECT_EQ(sound.EnumerateDevices(SoundFlow::kRender, &devices), kSoundErrorServiceNotRunning);
  std::unique_ptr<ISoundRenderStream> stream;
  EXPECT_EQ(sound.OpenRenderStream("headset", &stream), kSoundErrorServiceNotRunning);
  CFilterList list;
  EXPECT_EQ(EnumFiltersToList(sound, 0, list), kSoundErrorServiceNotRunning);
  EXPECT_EQ(log.Count("EnumFiltersToList: CoCreateInstance: 0x88890010"), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A second private server that this test kills under open streams.
class PulseServerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = CP_PULSE_SCRIPT;
    Start();
  }
  void TearDown() override { Shell("bash " + script_ + " stop " + dir_.Path() + " 2>&1"); }
  void Start() {
    int status = -1;
    const std::string out = Shell("bash " + script_ + " start " + dir_.Path() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  std::string Server() const { return "unix:" + dir_.Path() + "/run/pulse/native"; }

  test::TempDir dir_;
  std::string script_;
};

TEST_F(PulseServerLoss, DeadServerGivesErrorsNotHangsAndConnectRecovers) {
  PulseSoundSystem::Options options;
  options.server = Server();
  options.operationTimeoutMs = 1000;
  PulseSoundSystem sound(options);
  ASSERT_EQ(sound.Connect(), 0);
  test::EventLog events;
  sound.SetDeviceListener(&events);
  std::unique_ptr<ISoundRenderStream> render;
  std::unique_ptr<ISoundCaptureStream> capture;
  ASSERT_EQ(sound.OpenRenderStream("headset", &render), 0);
  ASSERT_EQ(sound.OpenCaptureStream("mic", &capture), 0);
  ASSERT_EQ(render->Start(), 0);
  ASSERT_EQ(capture->Start(), 0);

  Shell("bash " + script_ + " stop " + dir_.Path());
  EXPECT_TRUE(events.WaitFor(SoundDeviceEventKind::kServerLost, SoundFlow::kRender, 3000));
  EXPECT_TRUE(render->Wait(3000));
  EXPECT_TRUE(capture->Wait(3000));

  const auto start = std::chrono::steady_clock::now();
  uint32_t frames = 0;
  EXPECT_EQ(render->GetCurrentPadding(&frames), kSoundErrorDeviceInvalidated);
  EXPECT_EQ(capture->GetNextPacketSize(&frames), kSoundErrorDeviceInvalidated);
  uint32_t channels = 0;
  float volume = 0;
  EXPECT_LT(render->GetChannelVolume(0, &volume), 0);
  EXPECT_LT(render->SetChannelVolume(0, 0.5f), 0);
  EXPECT_LT(render->Stop(), 0);
  EXPECT_EQ(render->GetChannelCount(&channels), kSoundErrorDeviceInvalidated);
  SoundDeviceCollection devices;
  EXPECT_EQ(sound.EnumerateDevices(SoundFlow::kRender, &devices), kSoundErrorServiceNotRunning);
  EXPECT_LT(sound.Connect(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // The server comes back: the same system reconnects.
  render.reset();
  capture.reset();
  Start();
  ASSERT_EQ(sound.Connect(), 0);
  EXPECT_EQ(test::FindId(sound, SoundFlow::kRender, "Intercom Headset"), "headset");
  ASSERT_EQ(sound.OpenRenderStream("headset", &render), 0);
  sound.SetDeviceListener(nullptr);
}

}  // namespace
}  // namespace cp

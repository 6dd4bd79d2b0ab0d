#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/audio_volume.h"
#include "audio/memory_sound_system.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

float Wanted(float scalar) {
  return kStreamVolumeTable[static_cast<size_t>(StreamVolumeIndex(scalar))];
}

TEST(VolumeLevel, ClampsToTheConfiguredRange) {
  struct Case {
    int level, min, max, expected;
  };
  for (const Case& c : std::vector<Case>{{-6000, 5000, 0, -5000},
                                         {300, 5000, 0, 0},
                                         {-1250, 5000, 0, -1250},
                                         {-5000, 5000, 0, -5000},
                                         {0, 5000, 0, 0},
                                         // An empty range leaves the level alone.
                                         {-6000, 0, 0, -6000},
                                         {300, 0, 0, 300}}) {
    EXPECT_EQ(ClampOutputLevel(c.level, c.min, c.max), c.expected)
        << c.level << " in " << c.min << "," << c.max;
  }
}

TEST(VolumeScalar, DeviceRangeGivesScalarAndTableEntry) {
  struct Case {
    int level;
    float minDb, maxDb;
    float scalar;
    float stream;
  };
  for (const Case& c : std::vector<Case>{
           {0, -65.25f, 0.0f, 1.0f, 1.0f},
           {-1250, -65.25f, 0.0f, 0.75f, 0.4f},
           {-5000, -65.25f, 0.0f, 0.0f, 0.0f},
           {-2400, -96.0f, 0.0f, 0.52f, 0.1f},
           // A device that amplifies: 1 - (1/-60)(10 - (-100)(70/-5000)) = 1.1433.
           {-100, -60.0f, 10.0f, 1.143333f, 1.0f},
       }) {
    float scalar = -1.0f;
    ASSERT_TRUE(ComputeOutputVolumeScalar(c.level, 5000, 0, c.minDb, c.maxDb, &scalar));
    EXPECT_NEAR(scalar, c.scalar, 1e-4) << c.level;
    EXPECT_EQ(Wanted(scalar), c.stream) << c.level;
  }
  // With a 0 dB top the scalar is the straight line 1 + level / 5000.
  for (int level = -5000; level <= 0; level += 100) {
    float scalar = -1.0f;
    ASSERT_TRUE(ComputeOutputVolumeScalar(level, 5000, 0, -80.0f, 0.0f, &scalar));
    EXPECT_NEAR(scalar, 1.0f + level / 5000.0f, 1e-5) << level;
  }
}

TEST(VolumeScalar, UndefinedArithmeticLeavesTheScalarAlone) {
  float scalar = 0.33f;
  EXPECT_FALSE(ComputeOutputVolumeScalar(-1250, 0, 0, -65.25f, 0.0f, &scalar));  // no range
  EXPECT_FALSE(ComputeOutputVolumeScalar(-1250, 5000, 0, 0.0f, 0.0f, &scalar));  // minDb 0
  EXPECT_FALSE(ComputeOutputVolumeScalar(-1250, 5000, 0, -std::numeric_limits<float>::infinity(),
                                         0.0f, &scalar));
  EXPECT_EQ(scalar, 0.33f);
  // At the top of the range the device range is not consulted at all.
  EXPECT_TRUE(ComputeOutputVolumeScalar(0, 0, 0, 0.0f, 0.0f, &scalar));
  EXPECT_EQ(scalar, 1.0f);
}

TEST(VolumeTable, IndexTruncatesAndSaturates) {
  struct Case {
    float scalar;
    int index;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0},
                                         {0.099f, 0},
                                         {0.1f, 1},
                                         {0.75f, 7},
                                         {0.999f, 9},
                                         {1.0f, 10},
                                         {1.14f, 10},
                                         {1e30f, 10},
                                         {-0.5f, 0},
                                         {std::numeric_limits<float>::quiet_NaN(), 0},
                                         {std::numeric_limits<float>::infinity(), 10}}) {
    EXPECT_EQ(StreamVolumeIndex(c.scalar), c.index) << c.scalar;
  }
}

class VolumeStream : public ::testing::Test {
 protected:
  void SetUp() override {
    MemorySoundSystem::DeviceSetup setup;
    setup.name = "Intercom Headset";
    setup.format = SoundFormat{2, 48000};
    id = sound.AddDevice(setup);
    ASSERT_EQ(sound.OpenRenderStream(id, &stream), 0);
  }
  MemorySoundSystem sound;
  std::string id;
  std::unique_ptr<ISoundRenderStream> stream;
};

TEST_F(VolumeStream, SetsEveryChannelOnlyWhenTheEntryChanges) {
  test::LogCapture log;
  std::atomic<float> scalar{0.75f};
  ApplyStreamVolume(*stream, scalar, "primary");
  EXPECT_EQ(sound.StreamChannelVolumes(id), (std::vector<float>{0.4f, 0.4f}));
  EXPECT_EQ(sound.StreamVolumeSetCount(id), 2);
  EXPECT_EQ(log.Count("CAudioRxFilter::Thread: set primary volume ... current: 1.000000, new: "
                      "0.400000 (0.750000), Channel #: 1"),
            1u);

  // Unchanged passes cost no set; a scalar within the same step neither.
  ApplyStreamVolume(*stream, scalar, "primary");
  scalar = 0.79f;
  ApplyStreamVolume(*stream, scalar, "primary");
  EXPECT_EQ(sound.StreamVolumeSetCount(id), 2);

  // Another program changes the stream: the next pass puts it back.
  sound.SetStreamVolumeExternally(id, 0.9f);
  ApplyStreamVolume(*stream, scalar, "primary");
  EXPECT_EQ(sound.StreamChannelVolumes(id), (std::vector<float>{0.4f, 0.4f}));
  EXPECT_EQ(sound.StreamVolumeSetCount(id), 4);
}

TEST_F(VolumeStream, NegativeScalarIsZeroedInTheFieldToo) {
  std::atomic<float> scalar{-0.2f};
  ApplyStreamVolume(*stream, scalar, "secondary");
  EXPECT_EQ(scalar.load(), 0.0f);
  EXPECT_EQ(sound.StreamChannelVolumes(id), (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(VolumeStream, FailuresAreLoggedAndRetriedNextPass) {
  std::atomic<float> scalar{0.5f};
  test::LogCapture log;
  sound.SetFailure(MemorySoundOp::kGetChannelCount, kSoundErrorFail);
  ApplyStreamVolume(*stream, scalar, "secondary");
  EXPECT_EQ(log.Count("CAudioRxFilter::Thread: Unable to get secondary channel count ... Error "
                      "Code: 0x80004005"),
            1u);
  sound.SetFailure(MemorySoundOp::kGetChannelCount, 0);

  sound.SetFailure(MemorySoundOp::kSetChannelVolume, kSoundErrorDeviceInvalidated);
  ApplyStreamVolume(*stream, scalar, "secondary");
  EXPECT_EQ(log.Count("CAudioRxFilter::Thread: Unable to set secondary volume ... new level: "
                      "0.100000, old level: 1.000000, Channel #: 0, Error Code: 0x88890004"),
            1u);
  EXPECT_EQ(sound.StreamChannelVolumes(id), (std::vector<float>{1.0f, 1.0f}));
  sound.SetFailure(MemorySoundOp::kSetChannelVolume, 0);

  ApplyStreamVolume(*stream, scalar, "secondary");
  EXPECT_EQ(sound.StreamChannelVolumes(id), (std::vector<float>{0.1f, 0.1f}));
}

class VolumeControl : public ::testing::Test {
 protected:
  std::string AddRender(float minDb, float maxDb) {
    MemorySoundSystem::DeviceSetup setup;
    setup.name = "dev";
    setup.minDb = minDb;
    setup.maxDb = maxDb;
    return sound.AddDevice(setup);
  }
  MemorySoundSystem sound;
  OutputVolumeControl control{sound};
};

TEST_F(VolumeControl, LevelIsClampedAndEachDeviceUsesItsOwnRange) {
  control.SetOutputVolumeRange(5000, 0);
  control.AttachDevice(OutputVolumeControl::kPrimary, AddRender(-65.25f, 0.0f));
  control.AttachDevice(OutputVolumeControl::kSecondary, AddRender(-60.0f, 10.0f));
  test::LogCapture log;

  EXPECT_EQ(control.SetAudioOutputVolume(-6000), 0);
  EXPECT_EQ(control.OutputLevel(), -5000);
  EXPECT_EQ(log.Count("CAudioRxFilter::SetAudioOutputVolume: level: -6000, min: 5000, max: 0"), 1u);
  EXPECT_EQ(log.Count("CAudioRxFilter::SetAudioOutputVolume: adjusted level: -5000"), 1u);
  EXPECT_NEAR(control.Scalar(OutputVolumeControl::kPrimary).load(), 0.0f, 1e-6);

  control.SetAudioOutputVolume(-1250);
  EXPECT_NEAR(control.Scalar(OutputVolumeControl::kPrimary).load(), 0.75f, 1e-5);
  // 1 - (1/-60)(10 - (-1250)(70/-5000)) = 1 + (10 - 17.5)/60 = 0.875
  EXPECT_NEAR(control.Scalar(OutputVolumeControl::kSecondary).load(), 0.875f, 1e-5);
  EXPECT_EQ(log.Count("CAudioRxFilter::SetAudioOutputDeviceVolume() primary Volume: -1250, "
                      "Minimum: -65.250000, Maximum: 0.000000, Level: 0.750000"),
            1u);

  control.SetAudioOutputVolume(300);
  EXPECT_EQ(control.OutputLevel(), 0);
  EXPECT_EQ(control.Scalar(OutputVolumeControl::kPrimary).load(), 1.0f);
  EXPECT_EQ(control.Scalar(OutputVolumeControl::kSecondary).load(), 1.0f);
}

TEST_F(VolumeControl, WithoutDeviceOrRangeTheScalarKeepsItsValue) {
  control.SetOutputVolumeRange(5000, 0);
  control.Scalar(OutputVolumeControl::kPrimary) = 0.6f;
  control.SetAudioOutputVolume(-2500);  // no devices yet
  EXPECT_EQ(control.Scalar(OutputVolumeControl::kPrimary).load(), 0.6f);
  EXPECT_EQ(control.OutputLevel(), -2500);

  // Attaching a device computes its scalar from the level in force.
  control.AttachDevice(OutputVolumeControl::kPrimary, AddRender(-65.25f, 0.0f));
  EXPECT_NEAR(control.Scalar(OutputVolumeControl::kPrimary).load(), 0.5f, 1e-5);

  test::LogCapture log;
  sound.SetFailure(MemorySoundOp::kGetVolumeRange, kSoundErrorDeviceInvalidated);
  control.SetAudioOutputVolume(-1250);
  EXPECT_NEAR(control.Scalar(OutputVolumeControl::kPrimary).load(), 0.5f, 1e-5);
  EXPECT_EQ(log.Count("Unable to get primary volume range: 0x88890004"), 1u);
  sound.SetFailure(MemorySoundOp::kGetVolumeRange, 0);

  control.SetAudioOutputDeviceVolume(OutputVolumeControl::kPrimary, control.OutputLevel());
  EXPECT_NEAR(control.Scalar(OutputVolumeControl::kPrimary).load(), 0.75f, 1e-5);
}

}  // namespace
}  // namespace cp

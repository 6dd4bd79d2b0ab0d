#include "audio/audio_graph.h"

#include <gtest/gtest.h>

#include <string>

#include "audio/audio_rx_filter.h"
#include "audio/audio_tx_filter.h"
#include "audio/memory_sound_system.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

// A graph on a memory sound system with a headset, a loudspeaker and two
// microphones. The engines are created but never configured: their workers
// wait for a socket and codec, which is all the graph's own logic needs.
class AudioGraphTest : public ::testing::Test {
 protected:
  AudioGraphTest() {
    AddDevice(SoundFlow::kCapture, "Headset Mic");
    AddDevice(SoundFlow::kCapture, "Desk Mic");
    AddDevice(SoundFlow::kRender, "Headset");
    AddDevice(SoundFlow::kRender, "Speaker");
  }
  std::string AddDevice(SoundFlow flow, const std::string& name) {
    MemorySoundSystem::DeviceSetup setup;
    setup.flow = flow;
    setup.name = name;
    return sound_.AddDevice(setup);
  }
  // Sets the devices and builds the engines as the session's start does.
  void Build(const std::string& headset, const std::string& speaker, int path = 1,
             int headsetChannel = 1) {
    graph_.SetAudioFormat(1, 2, 16000);
    graph_.SetInputDevice(path, path == 1 ? "Headset Mic" : "Desk Mic");
    graph_.SetHeadsetOutputDevice(headset);
    graph_.SetSpeakerOutputDevice(speaker);
    graph_.SetOutputChannelFormat(0, headsetChannel);
    graph_.SetOutputChannelFormat(1, 0);
    ASSERT_EQ(graph_.InitializeAudioGraphs(), 0);
    ASSERT_TRUE(graph_.IsCaptureCreated());
    ASSERT_NE(graph_.TxFilter(), nullptr);
    ASSERT_NE(graph_.RxFilter(), nullptr);
  }

  MemorySoundSystem sound_;
  CAudioGraph graph_{sound_, SystemClock::Instance()};
};

TEST_F(AudioGraphTest, SharedOutputPlaysTheSpeakerOnBothChannelsOfTheHeadsetStream) {
  test::LogCapture log;
  Build("Headset", "Headset", 1, /*headsetChannel=*/1);
  EXPECT_TRUE(log.Contains("Headset and Speaker sharing output device"));
  EXPECT_TRUE(graph_.IsSharedOutputDevice());
  EXPECT_TRUE(graph_.IsHeadsetOutputFound());
  EXPECT_TRUE(graph_.IsSpeakerAvailable());
  EXPECT_EQ(graph_.PlaybackChannelFormat(), 1);

  EXPECT_EQ(graph_.SetSpeakerConnectState(true), 0);
  EXPECT_TRUE(graph_.IsSpeakerConnected());
  EXPECT_EQ(graph_.PlaybackChannelFormat(), kChannelFormatBoth);

  EXPECT_EQ(graph_.SetSpeakerConnectState(false), 0);
  EXPECT_FALSE(graph_.IsSpeakerConnected());
  EXPECT_EQ(graph_.PlaybackChannelFormat(), 1);
}

TEST_F(AudioGraphTest, SeparateSpeakerConnectsOnlyWhenItIsPresent) {
  struct Case {
    const char* speaker;
    bool found;
  };
  for (const Case c : {Case{"Speaker", true}, Case{"Unplugged", false}, Case{"speaker", false}}) {
    SCOPED_TRACE(c.speaker);
    Build("Headset", c.speaker);
    EXPECT_FALSE(graph_.IsSharedOutputDevice());
    EXPECT_EQ(graph_.IsSpeakerAvailable(), c.found);
    graph_.RunPlayback();
    EXPECT_EQ(graph_.SetSpeakerConnectState(true), c.found ? 0 : kAudioGraphFail);
    EXPECT_EQ(graph_.IsSpeakerConnected(), c.found);
    // The separate speaker never changes the headset stream's channels, and
    // playback runs again after the switch.
    EXPECT_EQ(graph_.PlaybackChannelFormat(), 1);
    EXPECT_TRUE(graph_.IsPlaybackRunning());
    graph_.SetSpeakerConnectState(false);
    graph_.DestroyAudioGraphs();
  }
}

TEST_F(AudioGraphTest, SpeakerDimFollowsPathSpeakerAndEnable) {
  struct Case {
    int path;
    bool connected;
    bool enabled;
    uint8_t dim;
  };
  const Case cases[] = {
      {2, true, true, 1},   // speakerphone path, speaker on, a dimming talk
      {1, true, true, 0},   // headset path never dims
      {2, false, true, 0},  // speaker off
      {2, true, false, 0},  // no dimming talk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << c.connected << c.enabled);
    Build("Headset", "Speaker", c.path);
    graph_.SetSpeakerConnectState(c.connected);
    graph_.SetSpeakerDimEnabled(c.enabled);
    EXPECT_EQ(graph_.RxFilter()->SpeakerDimState(), c.dim);
    EXPECT_EQ(graph_.GetSpeakerDimState(), c.dim != 0);
    // Switching the dim off again always releases it.
    graph_.SetSpeakerDimEnabled(false);
    EXPECT_EQ(graph_.RxFilter()->SpeakerDimState(), 0);
    graph_.SetSpeakerConnectState(false);
    graph_.DestroyAudioGraphs();
  }
}

TEST_F(AudioGraphTest, EnumerationFailureCreatesNoEngines) {
  sound_.SetFailure(MemorySoundOp::kEnumerate, kSoundErrorServiceNotRunning);
  graph_.SetHeadsetOutputDevice("Headset");
  EXPECT_EQ(graph_.InitializeAudioGraphs(), kSoundErrorServiceNotRunning);
  EXPECT_FALSE(graph_.IsCaptureCreated());
  EXPECT_EQ(graph_.TxFilter(), nullptr);
  EXPECT_EQ(graph_.RxFilter(), nullptr);
}

TEST_F(AudioGraphTest, DestroyStopsTheReceiveEngineBeforeTheTransmitEngine) {
  Build("Headset", "Speaker");
  test::LogCapture log;
  graph_.DestroyAudioGraphs();
  const auto lines = log.Messages();
  int rx = -1;
  int tx = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (rx < 0 && lines[i].find("CAudioRxFilter::Stop()") != std::string::npos) rx = i;
    if (tx < 0 && lines[i].find("CAudioTxFilter::Stop()") != std::string::npos) tx = i;
  }
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  EXPECT_LT(rx, tx);
  EXPECT_FALSE(graph_.IsCaptureCreated());
  EXPECT_EQ(graph_.RxFilter(), nullptr);
  EXPECT_EQ(graph_.TxFilter(), nullptr);
}

TEST_F(AudioGraphTest, ASecondInitializeReplacesLeftOverEngines) {
  Build("Headset", "Speaker");
  graph_.RunPlayback();
  Build("Headset", "Speaker");
  // The new receive engine has not been told to run.
  EXPECT_FALSE(graph_.IsPlaybackRunning());
  EXPECT_EQ(graph_.RxFilter()->SpeakerDimState(), 0);
}

}  // namespace
}  // namespace cp

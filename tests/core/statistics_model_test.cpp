// The statistics window's arithmetic: rates at the six counting points,
// packet loss over the last second, the last minute and since login, and
// the priming first sample.
#include "core/statistics_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/memory_sound_system.h"
#include "tests/core/simulator_core_fixture.h"

namespace cp {
namespace {

// A sample with the same packet counts in both directions (receive engine
// and the server's counts of what this panel sent).
StatisticsSample Packets(uint32_t received, uint32_t lost) {
  StatisticsSample s;
  s.receivedPackets = received;
  s.lostPackets = lost;
  s.serverReceivedPackets = received;
  s.serverLostPackets = lost;
  return s;
}

TEST(StatisticsModel, LossOfTheLastSecondInBothDirections) {
  struct Case {
    uint32_t received;
    uint32_t lost;
    const char* shown;
  };
  for (const Case& c : {Case{50, 50, "50.0"}, Case{0, 10, "0.0"}, Case{100, 0, "0.0"},
                        Case{3, 1, "25.0"}, Case{1, 2, "66.7"}}) {
    SCOPED_TRACE(std::to_string(c.received) + " received, " + std::to_string(c.lost) + " lost");
    CStatisticsModel model;
    model.AddSample(Packets(1000, 7));  // priming: cumulative counts so far
    model.AddSample(Packets(1000 + c.received, 7 + c.lost));
    EXPECT_EQ(model.Texts().receiveLossLastSecond, c.shown);
    EXPECT_EQ(model.Texts().sendLossLastSecond, c.shown);
  }
}

// The first sample only primes; the second shows the last second's rates
// (kilobits: bytes × 8 / 1000), each counting point in its own field.
TEST(StatisticsModel, TheFirstSamplePrimesAndTheSecondShowsTheRates) {
  CStatisticsModel model;
  StatisticsSample s;
  s.receiveBeforeDecoding = 10000;
  s.receiveAfterDecoding = 20000;
  s.receiveAfterResampling = 30000;
  s.sendBeforeResampling = 40000;
  s.sendAfterResampling = 50000;
  s.sendAfterEncoding = 60000;
  model.AddSample(s);
  EXPECT_EQ(model.Texts(), StatisticsTexts{}) << "no figures before a whole second";

  s.receiveBeforeDecoding += 1000;    // 8 kbit
  s.receiveAfterDecoding += 16000;    // 128 kbit
  s.receiveAfterResampling += 96000;  // 768 kbit
  s.sendBeforeResampling += 1;
  s.sendAfterResampling += 125;
  s.sendAfterEncoding += 2500;
  model.AddSample(s);
  const StatisticsTexts& t = model.Texts();
  EXPECT_EQ(t.receiveBeforeDecoding, " 8.000");
  EXPECT_EQ(t.receiveAfterDecoding, "128.000");
  EXPECT_EQ(t.receiveAfterResampling, "768.000");
  EXPECT_EQ(t.sendBeforeResampling, " 0.008");
  EXPECT_EQ(t.sendAfterResampling, " 1.000");
  EXPECT_EQ(t.sendAfterEncoding, "20.000");
  EXPECT_EQ(t.receiveLossLastSecond, "0.0");
  EXPECT_EQ(t.sendLossSinceLogin, "0.0");
}

// A counter whose previous reading was 0 shows no rate yet; one that went
// back (the audio restarted with new engines) counts from 0 again instead
// of wrapping into an absurd rate.
TEST(StatisticsModel, CountersThatStartOrStartAgain) {
  CStatisticsModel model;
  StatisticsSample s = Packets(500, 0);
  s.receiveBeforeDecoding = 0;
  s.sendAfterEncoding = 90000;
  model.AddSample(s);
  s.receiveBeforeDecoding = 4000;
  s.sendAfterEncoding = 1000;  // restarted
  s.receivedPackets = 20;      // restarted
  s.lostPackets = 5;
  model.AddSample(s);
  EXPECT_EQ(model.Texts().receiveBeforeDecoding, " 0.000");
  EXPECT_EQ(model.Texts().sendAfterEncoding, " 8.000");
  EXPECT_EQ(model.Texts().receiveLossLastSecond, "20.0");
  s.receiveBeforeDecoding = 5000;
  model.AddSample(s);
  EXPECT_EQ(model.Texts().receiveBeforeDecoding, " 8.000");
}

// Sixty seconds of 10 % loss, then loss-free seconds: each new second
// pushes the oldest out of the minute's sums.
TEST(StatisticsModel, TheLastMinuteForgetsTheOldestSecond) {
  CStatisticsModel model;
  uint32_t received = 0;
  uint32_t lost = 0;
  model.AddSample(Packets(received, lost));
  for (int i = 0; i < 60; ++i) model.AddSample(Packets(received += 90, lost += 10));
  EXPECT_EQ(model.Texts().receiveLossLastMinute, "10.0");

  struct Step {
    int cleanSeconds;  // loss-free seconds so far
    const char* lastMinute;
  };
  // 30: 300 lost of 6000; 59: 10 of 6000 (one lossy second left); 60: none.
  int done = 0;
  for (const Step& step : {Step{30, "5.0"}, Step{59, "0.2"}, Step{60, "0.0"}, Step{200, "0.0"}}) {
    for (; done < step.cleanSeconds; ++done) model.AddSample(Packets(received += 100, lost));
    SCOPED_TRACE(step.cleanSeconds);
    EXPECT_EQ(model.Texts().receiveLossLastMinute, step.lastMinute);
    EXPECT_EQ(model.Texts().sendLossLastMinute, step.lastMinute);
    EXPECT_EQ(model.Texts().receiveLossLastSecond, "0.0");
  }
  // Since login keeps all of it: 600 lost of 600 + 5400 + 20000.
  EXPECT_EQ(model.Texts().receiveLossSinceLogin, "2.3");
}

// Since login counts from the login, not from the window's opening: the
// priming sample brings the totals so far.
TEST(StatisticsModel, SinceLoginStartsFromTheCountsAtOpening) {
  CStatisticsModel model;
  model.AddSample(Packets(900, 100));
  model.AddSample(Packets(1000, 100));
  EXPECT_EQ(model.Texts().receiveLossSinceLogin, "9.1");
  EXPECT_EQ(model.Texts().receiveLossLastMinute, "0.0");

  CStatisticsModel nothingReceived;
  nothingReceived.AddSample(Packets(0, 40));
  nothingReceived.AddSample(Packets(0, 50));
  EXPECT_EQ(nothingReceived.Texts().receiveLossSinceLogin, "0.0");
  EXPECT_EQ(nothingReceived.Texts().sendLossLastMinute, "0.0");
}

// With a talk to the simulator's loop-back label, the voice goes out and
// comes back: all six counting points and the server's counts of what this
// panel sent move, and the window's model turns two snapshots into rates.
class StatisticsCountersTest : public test::SimulatorCoreTest {
 protected:
  std::string SimulatorConfig() const override {
    return test::DemoConfigWith(
        {{R"("voiceActivityDetectionTime": 300 },)",
          R"("voiceActivityDetectionTime": 300 }, "restoreTalk": [ 10501 ],)"}});
  }
};

TEST_F(StatisticsCountersTest, TheCountersMoveWhileTheVoiceFlows) {
  MemorySoundSystem::DeviceSetup device;
  device.flow = SoundFlow::kCapture;
  device.name = "Mic";
  device.format = SoundFormat{1, 48000};
  const std::string mic = sound.AddDevice(device);
  device.flow = SoundFlow::kRender;
  device.name = "Headset";
  const std::string headset = sound.AddDevice(device);
  settings.Store().SetAudioInputDevice(1, "Mic");
  settings.Store().SetAudioOutputDevice(1, "Headset");
  OpenPanel();

  uint64_t n = 0;
  auto all = [](const VoiceStatistics& s) {
    return s.bytesCaptured > 0 && s.bytesResampled > 0 && s.bytesSent > 0 && s.bytesReceived > 0 &&
           s.bytesDecoded > 0 && s.bytesPlayedOut > 0 && s.packetsReceived > 0 &&
           s.serverPacketsReceived > 0;
  };
  auto talk = [&](int blocks) {
    for (int block = 0; block < blocks; ++block) {
      std::vector<float> samples(480);
      for (float& v : samples) {
        v = static_cast<float>(0.5 * std::sin(2 * M_PI * 500.0 * static_cast<double>(n++) / 48000));
      }
      sound.PushCapturePacket(mic, samples);
      sound.AdvancePlayback(headset, 480);
      driver->PollFor(10);
      if (all(core->AudioCounters())) return;
    }
  };
  talk(1000);
  VoiceStatistics s = core->AudioCounters();
  EXPECT_TRUE(all(s)) << "captured " << s.bytesCaptured << " resampled " << s.bytesResampled
                      << " sent " << s.bytesSent << " received " << s.bytesReceived << " decoded "
                      << s.bytesDecoded << " played " << s.bytesPlayedOut << " server "
                      << s.serverPacketsReceived;
  // Rates once every counter has a reading to measure against.
  CStatisticsModel model;
  model.AddSample(SampleFromVoiceStatistics(s));
  model.AddSample(SampleFromVoiceStatistics(s));
  const VoiceStatistics before = s;
  for (int i = 0;
       i < 1000 && (s.bytesSent == before.bytesSent || s.bytesPlayedOut == before.bytesPlayedOut);
       ++i) {
    talk(1);
    s = core->AudioCounters();
  }
  model.AddSample(SampleFromVoiceStatistics(s));
  EXPECT_NE(model.Texts().sendAfterEncoding, " 0.000");
  EXPECT_NE(model.Texts().receiveAfterResampling, " 0.000");
}

}  // namespace
}  // namespace cp

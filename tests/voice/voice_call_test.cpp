// Two headless panels talk through the simulator on a real PulseAudio server:
// a tone played into panel A's microphone is heard on panel B's headset with
// its pitch, and under packet loss with reordering panel B's receive
// statistics count exactly the packets the simulator dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/voice/voice_support.h"

namespace cp {
namespace {

using test::ChildProcess;
using test::VoicePanel;

class VoiceCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.Ready()) GTEST_SKIP() << "voice test skipped: " << net.Problem();
    if (test::PulseServerAddress().empty()) GTEST_SKIP() << "no PULSE_SERVER for the voice test";
    sim = std::make_unique<test::Simulator>(net, folder.Path(), SimConfigFile());
    ASSERT_TRUE(sim->Ready()) << test::ReadFileBytes(folder.File("sim-stderr.txt"));
    a = std::make_unique<VoicePanel>(net, *sim, "demo", "A");
    b = std::make_unique<VoicePanel>(net, *sim, "panel2", "B");
    ASSERT_TRUE(a->Process().WaitFor("state 4 logged in")) << a->Process().Output() << a->Errors();
    ASSERT_TRUE(b->Process().WaitFor("state 4 logged in")) << b->Process().Output() << b->Errors();
    ASSERT_TRUE(a->Process().WaitFor("audio started")) << a->Process().Output() << a->Errors();
    ASSERT_TRUE(b->Process().WaitFor("audio started")) << b->Process().Output() << b->Errors();
  }

  // The simulator's configuration ("" = its built-in demo).
  virtual std::string SimConfigFile() { return ""; }

  // Plays `samples` into panel A's microphone while recording panel B's
  // headset; returns the recording.
  test::Samples PlayThroughAToB(const test::Samples& samples, double tailSeconds = 1.0) {
    const std::string tone = folder.File("tone.raw");
    const std::string heard = folder.File("heard.raw");
    test::WriteSamples(tone, samples);
    auto recorder = test::StartPulseTool("parec", "headset_b.monitor", heard, folder.Path());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto player = test::StartPulseTool("pacat", "feed_a", tone, folder.Path());
    EXPECT_EQ(player->Wait(60000), 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(tailSeconds));
    recorder->Signal(SIGINT);
    recorder->Wait(5000);
    return test::ReadSamples(heard);
  }

  // The numbers of panel B's "audio stats" line.
  std::map<std::string, long> AudioStats(VoicePanel& panel) {
    const int before = panel.Process().Count("audio stats");
    panel.Command("audio stats");
    EXPECT_TRUE(panel.Process().WaitFor("audio stats", before + 1));
    std::string line;
    for (const auto& l : Lines(panel.Process())) {
      if (l.find("audio stats") != std::string::npos) line = l;
    }
    return NumberFields(line);
  }

  // The numbers of the simulator's voice-stats line for `client`.
  std::map<std::string, long> SimVoiceStats(int client) {
    return NumberFields(sim->Control("voice-stats " + std::to_string(client)));
  }

  // The "name=number" fields of a line.
  static std::map<std::string, long> NumberFields(const std::string& text) {
    std::map<std::string, long> values;
    static const std::regex kPair(R"(([\w-]+)=(-?\d+))");
    for (std::sregex_iterator it(text.begin(), text.end(), kPair), end; it != end; ++it) {
      values[(*it)[1]] = std::stol((*it)[2]);
    }
    return values;
  }

  void Talk(VoicePanel& from, uint16_t label, bool on) {
    const std::string request = on ? "SELECTOR_TALK_ON " : "SELECTOR_TALK_OFF ";
    const int before = from.Process().Count(request);
    from.Command((on ? "talk " : "talk-off ") + std::to_string(label));
    ASSERT_TRUE(from.Process().WaitFor(request, before + 1)) << from.Process().Output();
  }

  static std::vector<std::string> Lines(ChildProcess& p) {
    std::vector<std::string> out;
    std::string all = p.Output();
    for (size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(all.substr(start, nl - start));
    }
    return out;
  }

  test::TestNetwork net;
  test::TempDir folder;
  std::unique_ptr<test::Simulator> sim;
  std::unique_ptr<VoicePanel> a;
  std::unique_ptr<VoicePanel> b;
};

TEST_F(VoiceCallTest, AToneIntoPanelAIsHeardOnPanelBsHeadsetWithItsPitch) {
  a->Command("talk " + std::to_string(test::kLabelPanel2));
  ASSERT_TRUE(a->Process().WaitFor("request SELECTOR_TALK_ON")) << a->Process().Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const test::Samples heard = PlayThroughAToB(test::Tone(1000.0, 3.0));
  const test::ToneReading reading = test::ReadTone(heard);
  EXPECT_GT(reading.seconds, 2.0) << "tone audible for too short a time";
  EXPECT_NEAR(reading.hz, 1000.0, 20.0);
  EXPECT_GT(reading.rms, 1500.0);

  // Panel A does not hear itself.
  a->Command("talk-off " + std::to_string(test::kLabelPanel2));
}

// Loss, reordering and duplication on the way to panel B: every packet the
// simulator dropped is counted lost by B, reordered ones are put back in order
// and duplicates are dropped, so B's counts match the simulator's exactly.
TEST_F(VoiceCallTest, ReceiveStatisticsCountExactlyWhatTheSimulatorDropped) {
  ASSERT_NE(sim->Control("impair-seed 7").find("OK"), std::string::npos);
  for (const char* impairment : {"loss 5", "reorder 10", "duplicate 2"}) {
    ASSERT_NE(sim->Control(std::string("impair 2 ") + impairment).find("OK"), std::string::npos);
  }
  Talk(*a, test::kLabelPanel2, true);
  std::this_thread::sleep_for(std::chrono::seconds(8));
  // A clean stretch at the end, so that no gap is still open when the burst ends.
  ASSERT_NE(sim->Control("impair 2 off").find("OK"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Talk(*a, test::kLabelPanel2, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  auto simStats = SimVoiceStats(2);
  auto panelStats = AudioStats(*b);
  ASSERT_GT(simStats["sent_packets"], 300);
  EXPECT_GT(simStats["dropped_packets"], 5);
  EXPECT_GT(simStats["reordered_packets"], 5);
  EXPECT_GT(simStats["duplicated_packets"], 0);
  EXPECT_EQ(panelStats["lost"], simStats["dropped_packets"]);
  // Packets that went out (a duplicate twice) less the duplicates.
  EXPECT_EQ(panelStats["received"], simStats["sent_packets"] - simStats["duplicated_packets"])
      << sim->Control("voice-stats 2") << b->Process().Output();
}

// Talk in bursts with pauses between them and no impairment: the server
// numbers only the packets it sends, so the listener counts every packet it
// was sent as received and none lost, across the pauses too.
TEST_F(VoiceCallTest, BurstsOfTalkWithoutImpairmentLoseNothing) {
  for (int burst = 0; burst < 3; ++burst) {
    Talk(*a, test::kLabelPanel2, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Talk(*a, test::kLabelPanel2, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  auto simStats = SimVoiceStats(2);
  auto panelStats = AudioStats(*b);
  ASSERT_GT(simStats["sent_packets"], 100) << sim->Control("voice-stats 2");
  EXPECT_EQ(panelStats["lost"], 0) << sim->Control("voice-stats 2") << b->Process().Output();
  EXPECT_EQ(panelStats["received"], simStats["sent_packets"]) << sim->Control("voice-stats 2");
}

// Latched talk for a minute with the simulator's sending clock 0.5 % fast,
// then a minute 0.5 % slow: the receive delay stays bounded (a fast sender's
// surplus is dropped), and a slow sender's 300 ms a minute become a few gaps,
// each followed by a cushion of buffered audio, not a dropout at nearly every
// frame once the ring is empty (hundreds a minute).
TEST_F(VoiceCallTest, DelayStaysBoundedWhenTheSendersClockDrifts) {
  Talk(*a, test::kLabelPanel2, true);
  struct Phase {
    const char* skew;
    const char* name;
  };
  for (const Phase& phase : {Phase{"0.5%", "fast"}, Phase{"-0.5%", "slow"}}) {
    ASSERT_NE(sim->Control(std::string("impair 2 skew ") + phase.skew).find("OK"),
              std::string::npos);
    const long underrunsBefore = AudioStats(*b)["underruns"];
    long largest = 0;
    std::string series;
    for (int second = 5; second <= 60; second += 5) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      auto stats = AudioStats(*b);
      const long delay = stats["buffered-ms"] + stats["device-latency-ms"];
      largest = std::max(largest, delay);
      series += " " + std::to_string(second) + "s:" + std::to_string(delay) + "ms(ring " +
                std::to_string(stats["buffered-ms"]) + ")";
    }
    auto stats = AudioStats(*b);
    const long underruns = stats["underruns"] - underrunsBefore;
    std::cout << "sender " << phase.name << " (" << phase.skew << "): receive delay" << series
              << "; underruns " << underruns << "\n";
    RecordProperty(std::string("delay_") + phase.name, series);
    RecordProperty(std::string("underruns_") + phase.name, std::to_string(underruns));
    // Ring plus device: within the jitter buffer, a frame and the device's
    // own latency, never growing with the drift (0.5 % of a minute is 300 ms).
    EXPECT_LT(largest, 250) << series;
    if (std::string(phase.name) == "fast") {
      EXPECT_EQ(underruns, 0) << series;
    } else {
      EXPECT_GT(underruns, 0) << series;
      EXPECT_LT(underruns, 60) << series;
    }
  }
  Talk(*a, test::kLabelPanel2, false);
}

// A headset pulled out under a running panel (its sink unloaded) restarts the
// audio once and the panel goes on on its speaker; plugged back in, the
// headset plays again after the next restart.
TEST_F(VoiceCallTest, AHeadsetPulledOutAndPluggedBackInIsSurvived) {
  const std::string sinkArguments =
      "sink_name=headset_b rate=48000 channels=2 "
      "\"sink_properties=\\\"device.description='Headset B'\\\"\"";
  const auto moduleOf = [](const std::string& needle) {
    const std::string list = test::Pactl("list short modules");
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(needle) != std::string::npos) return line.substr(0, line.find('\t'));
    }
    return std::string();
  };
  struct Replug {
    std::function<void()> restore;
    ~Replug() { restore(); }
  } replug{[&] {
    if (moduleOf("sink_name=headset_b").empty()) {
      test::Pactl("load-module module-null-sink " + sinkArguments);
      test::Pactl(
          "load-module module-loopback source=silence sink=headset_b latency_msec=10 "
          "source_dont_move=1 sink_dont_move=1");
    }
  }};
  Talk(*a, test::kLabelPanel2, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string module = moduleOf("sink_name=headset_b");
  ASSERT_FALSE(module.empty()) << test::Pactl("list short modules");
  test::Pactl("unload-module " + module);
  ASSERT_TRUE(b->Process().WaitFor("audio changed", 1, 10000)) << b->Process().Output();
  ASSERT_TRUE(b->Process().WaitFor("audio restarted", 1, 10000)) << b->Process().Output();
  // One restart for the burst of changes (the sink and its loop-back).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(b->Process().Count("audio changed"), 1) << b->Process().Output();

  {
    const std::string heardFile = folder.File("speaker.raw");
    auto recorder = test::StartPulseTool("parec", "speaker_b.monitor", heardFile, folder.Path());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test::WriteSamples(folder.File("tone1.raw"), test::Tone(1000.0, 2.0));
    auto player = test::StartPulseTool("pacat", "feed_a", folder.File("tone1.raw"), folder.Path());
    EXPECT_EQ(player->Wait(60000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recorder->Signal(SIGINT);
    recorder->Wait(5000);
    // Heard as cleanly as on the headset: a dropout would read the pitch low.
    const test::ToneReading speaker = test::ReadTone(test::ReadSamples(heardFile));
    std::printf("speaker only: %.1f Hz over %.2f s\n", speaker.hz, speaker.seconds);
    EXPECT_GT(speaker.seconds, 1.0) << "the speaker plays while the headset is gone";
    EXPECT_NEAR(speaker.hz, 1000.0, 20.0);
  }

  replug.restore();
  ASSERT_TRUE(b->Process().WaitFor("audio restarted", 2, 10000)) << b->Process().Output();
  // A fresh null sink renders its first block of 2 s at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const test::ToneReading again = test::ReadTone(PlayThroughAToB(test::Tone(1000.0, 2.0)));
  EXPECT_GT(again.seconds, 1.0) << b->Process().Output();
  EXPECT_NEAR(again.hz, 1000.0, 20.0);
}

// Mouth-to-ear delay: clicks played into panel A's microphone and what panel
// B's headset plays are recorded side by side (two loop-backs of the same
// latency into one two-channel probe sink); the delay is the distance of the
// click onsets, through A's capture and encoder, the simulator, B's jitter
// buffer and B's playback.
class MouthToEarTest : public VoiceCallTest, public ::testing::WithParamInterface<int> {
 protected:
  // The demo system with every panel on the codec under test; the 5 ms codec
  // with a 20 ms jitter buffer, as a low-delay setup would have it.
  std::string SimConfigFile() override {
    std::string json = test::ReadFileBytes(test::SourceDir() + "/tools/stavrel-sim/demo.json");
    const auto replace = [&json](const std::string& from, const std::string& to) {
      const size_t at = json.find(from);
      if (at != std::string::npos) json.replace(at, from.size(), to);
    };
    replace("\"codec\": 10", "\"codec\": " + std::to_string(GetParam()));
    if (GetParam() == 11) replace("\"jitterBufferSize\": 60", "\"jitterBufferSize\": 20");
    const std::string path = folder.File("system.json");
    std::ofstream(path) << json;
    return path;
  }
};

TEST_P(MouthToEarTest, ClickTravelsFromAsMicrophoneToBsHeadset) {
  const int codec = GetParam();
  const std::string probe = test::Pactl(
      "load-module module-null-sink sink_name=probe rate=48000 channels=2 "
      "sink_properties=device.description=Probe");
  const std::string left = test::Pactl(
      "load-module module-loopback source=feed_a.monitor sink=probe latency_msec=10 "
      "channels=1 channel_map=front-left source_dont_move=1 sink_dont_move=1");
  const std::string right = test::Pactl(
      "load-module module-loopback source=headset_b.monitor sink=probe latency_msec=10 "
      "channels=1 channel_map=front-right remix=no source_dont_move=1 sink_dont_move=1");
  struct Unload {
    std::vector<std::string> modules;
    ~Unload() {
      for (auto it = modules.rbegin(); it != modules.rend(); ++it)
        test::Pactl("unload-module " + *it);
    }
  } unload{{probe.substr(0, probe.find('\n')), left.substr(0, left.find('\n')),
            right.substr(0, right.find('\n'))}};
  Talk(*a, test::kLabelPanel2, true);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long underrunsBefore = AudioStats(*b)["underruns"];

  // Five clicks (5 ms of 2 kHz) a second apart.
  test::Samples clicks(static_cast<size_t>(6 * test::kProbeRate), 0);
  for (int k = 0; k < 5; ++k) {
    const test::Samples click = test::Tone(2000.0, 0.005, 20000.0);
    std::copy(click.begin(), click.end(),
              clicks.begin() + static_cast<long>((0.5 + k) * test::kProbeRate));
  }
  const std::string clickFile = folder.File("clicks.raw");
  const std::string recordFile = folder.File("probe.raw");
  test::WriteSamples(clickFile, clicks);
  ChildProcess::Options o;
  o.argv = {"/usr/bin/parec",   "--device=probe.monitor", "--format=s16le",
            "--rate=48000",     "--channels=2",           "--raw",
            "--latency-msec=10"};
  o.env = {"PULSE_SERVER=" + test::PulseServerAddress(), "HOME=" + folder.Path()};
  o.stdoutPath = recordFile;
  ChildProcess recorder(o);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto player = test::StartPulseTool("pacat", "feed_a", clickFile, folder.Path());
  EXPECT_EQ(player->Wait(60000), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  recorder.Signal(SIGINT);
  recorder.Wait(5000);
  Talk(*a, test::kLabelPanel2, false);

  const test::Samples stereo = test::ReadSamples(recordFile);
  const auto sent = test::ClickOnsets(test::Channel(stereo, 0), 4000, test::kProbeRate / 2);
  const auto heard = test::ClickOnsets(test::Channel(stereo, 1), 2000, test::kProbeRate / 2);
  // Each click sent is paired with the first click heard within a second.
  std::vector<double> delays;
  std::string series;
  for (size_t k = 0; k < sent.size(); ++k) {
    for (size_t h : heard) {
      if (h > sent[k] && h < sent[k] + test::kProbeRate) {
        delays.push_back(1000.0 * (double(h) - double(sent[k])) / test::kProbeRate);
        series += " " + std::to_string(static_cast<int>(delays.back())) + "ms";
        break;
      }
    }
  }
  ASSERT_GE(delays.size(), 3u) << sent.size() << " clicks sent, " << heard.size() << " heard";
  std::sort(delays.begin(), delays.end());
  auto stats = AudioStats(*b);
  const double median = delays[delays.size() / 2];
  std::cout << "mouth-to-ear with codec " << codec << ": median " << median << " ms (" << series
            << "), B's ring " << stats["buffered-ms"] << " ms, B's device latency "
            << stats["device-latency-ms"] << " ms, B's underruns while talking "
            << stats["underruns"] - underrunsBefore << "\n";
  RecordProperty("mouth_to_ear_ms", std::to_string(median));
  EXPECT_LT(median, 400.0) << series;
}

INSTANTIATE_TEST_SUITE_P(Codecs, MouthToEarTest, ::testing::Values(10, 11));

}  // namespace
}  // namespace cp

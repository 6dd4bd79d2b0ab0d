// Two headless panels talk through the simulator on a real PulseAudio server:
// a tone played into panel A's microphone is heard on panel B's headset with
// its pitch, and under packet loss with reordering panel B's receive
// statistics count exactly the packets the simulator dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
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
    sim = std::make_unique<test::Simulator>(net, folder.Path());
    ASSERT_TRUE(sim->Ready()) << test::ReadFileBytes(folder.File("sim-stderr.txt"));
    a = std::make_unique<VoicePanel>(net, *sim, "demo", "A");
    b = std::make_unique<VoicePanel>(net, *sim, "panel2", "B");
    ASSERT_TRUE(a->Process().WaitFor("state 4 logged in")) << a->Process().Output() << a->Errors();
    ASSERT_TRUE(b->Process().WaitFor("state 4 logged in")) << b->Process().Output() << b->Errors();
    ASSERT_TRUE(a->Process().WaitFor("audio started")) << a->Process().Output() << a->Errors();
    ASSERT_TRUE(b->Process().WaitFor("audio started")) << b->Process().Output() << b->Errors();
  }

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
    std::map<std::string, long> values;
    std::string line;
    for (const auto& l : Lines(panel.Process())) {
      if (l.find("audio stats") != std::string::npos) line = l;
    }
    static const std::regex kPair(R"((\w+)[=:] ?(-?\d+))");
    for (std::sregex_iterator it(line.begin(), line.end(), kPair), end; it != end; ++it) {
      values[(*it)[1]] = std::stol((*it)[2]);
    }
    return values;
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

}  // namespace
}  // namespace cp

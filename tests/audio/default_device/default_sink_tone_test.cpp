// A headless panel whose settings name no audio device plays on the sound
// server's default sink: the simulator's 1 kHz tone label, listened to, is
// heard on the default sink's monitor with its pitch, nothing reaches the
// sink listed first, and a new default takes the sound over.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/voice/voice_support.h"

namespace cp {
namespace {

constexpr int kToneLabel = 10500;

class DefaultSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.Ready()) GTEST_SKIP() << "needs a network namespace: " << net.Problem();
    if (test::PulseServerAddress().empty()) GTEST_SKIP() << "no PULSE_SERVER";
    // The default is the second sink, so that taking the first listed one
    // (the "Intercom Headset") cannot pass for taking the default.
    test::Pactl("set-default-sink speaker");
    test::Pactl("set-default-source mic");
    ASSERT_NE(test::Pactl("info").find("Default Sink: speaker"), std::string::npos)
        << test::Pactl("info");
    sim = std::make_unique<test::Simulator>(net, folder.Path());
    ASSERT_TRUE(sim->Ready()) << test::ReadFileBytes(folder.File("sim-stderr.txt"));
  }

  // Records `monitor` for `seconds` while the panel plays.
  test::Samples Record(const std::string& monitor, double seconds) {
    const std::string file = folder.File(monitor + ".raw");
    auto recorder = test::StartPulseTool("parec", monitor, file, folder.Path());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recorder->Signal(SIGINT);
    recorder->Wait(5000);
    return test::ReadSamples(file);
  }

  test::TestNetwork net;
  test::TempDir folder;
  std::unique_ptr<test::Simulator> sim;
};

TEST_F(DefaultSinkTest, AToneLabelIsHeardOnTheDefaultSinkWithoutDeviceSettings) {
  test::PanelRun run;  // empty settings folders: no device was ever chosen
  test::ChildProcess::Options o;
  o.argv = {
      test::PanelRun::BuiltProgram(), "/headless",   "/ip_address", "127.0.0.1",       "/ip_port",
      std::to_string(sim->TcpPort()), "/login_name", "demo",        "/login_password", "demo"};
  o.env = run.Environment();
  o.env.push_back("PULSE_SERVER=" + test::PulseServerAddress());
  o.netnsFd = net.Fd();
  o.pipeStdin = true;
  o.stderrPath = run.Root() + "/panel-stderr.txt";
  auto panel = std::make_unique<test::ChildProcess>(o);
  auto errors = [&] { return test::ReadFileBytes(run.Root() + "/panel-stderr.txt"); };
  ASSERT_TRUE(panel->WaitFor("state 4 logged in")) << panel->Output() << errors();
  ASSERT_TRUE(panel->WaitFor("audio started")) << panel->Output() << errors();
  panel->Write("listen " + std::to_string(kToneLabel) + "\n");
  ASSERT_TRUE(panel->WaitFor("request SELECTOR_LISTEN_ON")) << panel->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The tone is -20 dBFS and the output level's default -12.5 dB, so it
  // arrives at about -32 dBFS (RMS near 550).
  const test::ToneReading heard = test::ReadTone(Record("speaker.monitor", 2.5), 150.0);
  EXPECT_GT(heard.seconds, 1.5) << "tone audible for too short a time\n" << errors();
  EXPECT_NEAR(heard.hz, 1000.0, 20.0);
  EXPECT_GT(heard.rms, 250.0);

  const test::ToneReading other = test::ReadTone(Record("headset.monitor", 1.0), 150.0);
  EXPECT_EQ(other.seconds, 0.0) << "the first listed sink plays too, at " << other.hz << " Hz";

  // A new default sink restarts the audio there (half a second after the
  // change), as a device coming or going does.
  const int restarts = panel->Count("audio restarted");
  test::Pactl("set-default-sink headset");
  ASSERT_TRUE(panel->WaitFor("audio restarted", restarts + 1)) << panel->Output() << errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const test::ToneReading moved = test::ReadTone(Record("headset.monitor", 2.0), 150.0);
  EXPECT_GT(moved.seconds, 1.0) << "not heard on the new default\n" << errors();
  EXPECT_NEAR(moved.hz, 1000.0, 20.0);

  panel->Write("quit\n");
  panel->Wait(10000);
  EXPECT_NE(errors().find("AudioOutputDevice not set: using the sound server's default 'Speaker'"),
            std::string::npos)
      << errors();
}

}  // namespace
}  // namespace cp

// Processor cost of the panel's audio, as a fraction of one core, measured on
// the real programs: two headless panels and the simulator on a private
// PulseAudio server (the "voice" devices of scripts/pulse-test-server.sh),
// the panels inside a network namespace of their own. Needs root.
//
// The server's null sinks render in 10 ms blocks and the microphones are fed
// in 10 ms blocks, as a typical sound card delivers them (the voice tests
// use finer blocks, for short delays).
//
//   IdleLoggedInPanel  logged in, audio running, talk off: cost of panel A.
//   TwoWayOpusCall     A talks to B and B to A with a tone in both
//                      microphones (capture, encode, send, receive, decode,
//                      play): cost per panel and per second of audio, with
//                      the demo's audio options (Opus 20 ms at 16 kHz).
//                      rate:48000 runs it with the encoded rate at 48 kHz,
//                      the rate desktop voice clients use for Opus;
//                      speaker:0 plays on the headset alone.
//
// The measuring window is CP_BENCH_SECONDS (default 20 s) of wall time; the
// cost is the user + system time the panel process used in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/paths.h"
#include "tests/voice/voice_support.h"

namespace cp {
namespace {

using Clock = std::chrono::steady_clock;

// User + system processor time of a process so far, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name start at field 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double WindowSeconds() {
  const char* env = std::getenv("CP_BENCH_SECONDS");
  const double s = env != nullptr ? std::atof(env) : 0.0;
  return s > 0 ? s : 20.0;
}

// The PulseAudio server, the simulator and the two panels, shared by the
// benchmarks and torn down at exit.
class Scenario {
 public:
  // The scenario with the server's encoded sample rate `rate`; one runs at a
  // time.
  static Scenario& Get(int rate) {
    static std::unique_ptr<Scenario> current;
    if (!current || current->rate_ != rate) {
      current.reset();
      current.reset(new Scenario(rate));
    }
    return *current;
  }
  const std::string& Problem() const { return problem_; }
  test::VoicePanel& A() { return *a_; }
  test::VoicePanel& B() { return *b_; }
  test::Simulator& Sim() { return *sim_; }
  test::TempDir& Folder() { return folder_; }

  // Processor fractions of panels A and B over one window.
  std::pair<double, double> Measure(double* wallSeconds) {
    const pid_t pa = a_->Process().Pid(), pb = b_->Process().Pid();
    const double a0 = ProcessCpuSeconds(pa), b0 = ProcessCpuSeconds(pb);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(WindowSeconds()));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    *wallSeconds = wall;
    return {(ProcessCpuSeconds(pa) - a0) / wall, (ProcessCpuSeconds(pb) - b0) / wall};
  }

  ~Scenario() {
    b_.reset();
    a_.reset();
    sim_.reset();
    if (!pulseDir_.empty()) {
      const std::string stop =
          "bash '" + test::SourceDir() + "/scripts/pulse-test-server.sh' stop '" + pulseDir_ + "'";
      (void)!std::system(stop.c_str());
    }
  }

 private:
  explicit Scenario(int rate) : rate_(rate) {
    if (!net_.Ready()) {
      problem_ = net_.Problem();
      return;
    }
    pulseDir_ = "/tmp/cp-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rate);
    const std::string start = "CP_PULSE_LOOPBACK_MS=30 bash '" + test::SourceDir() +
                              "/scripts/pulse-test-server.sh' start '" + pulseDir_ +
                              "' voice >/dev/null";
    if (std::system(start.c_str()) != 0) {
      problem_ = "the PulseAudio test server did not start";
      pulseDir_.clear();
      return;
    }
    ::setenv("PULSE_SERVER", ("unix:" + pulseDir_ + "/run/pulse/native").c_str(), 1);
    // The demo's configuration with the encoded rate asked for.
    std::ifstream demo(test::SourceDir() + "/tools/stavrel-sim/demo.json");
    std::string config((std::istreambuf_iterator<char>(demo)), std::istreambuf_iterator<char>());
    const std::string from = "\"sampleRate\": 16000";
    const size_t at = config.find(from);
    if (at == std::string::npos) {
      problem_ = "the demo configuration has no encoded sample rate to change";
      return;
    }
    config.replace(at, from.size(), "\"sampleRate\": " + std::to_string(rate));
    const std::string configFile = folder_.File("sim-config.json");
    std::ofstream(configFile) << config;
    sim_ = std::make_unique<test::Simulator>(net_, folder_.Path(), configFile);
    if (!sim_->Ready()) {
      problem_ = "the simulator did not start";
      return;
    }
    a_ = std::make_unique<test::VoicePanel>(net_, *sim_, "demo", "A");
    b_ = std::make_unique<test::VoicePanel>(net_, *sim_, "panel2", "B");
    for (auto* p : {a_.get(), b_.get()}) {
      if (!p->Process().WaitFor("audio started")) {
        problem_ = "a panel did not start its audio: " + p->Errors();
        return;
      }
    }
    // Let the start-up settle (device streams, first statistics).
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }

  int rate_;
  std::string problem_;
  test::TestNetwork net_;
  test::TempDir folder_;
  std::string pulseDir_;
  std::unique_ptr<test::Simulator> sim_;
  std::unique_ptr<test::VoicePanel> a_, b_;
};

void IdleLoggedInPanel(benchmark::State& state) {
  Scenario& s = Scenario::Get(16000);
  if (!s.Problem().empty()) {
    state.SkipWithError(s.Problem().c_str());
    return;
  }
  for (auto _ : state) {
    double wall = 0;
    const auto [a, b] = s.Measure(&wall);
    state.SetIterationTime(wall);
    state.counters["core_percent_a"] = 100.0 * a;
    state.counters["core_percent_b"] = 100.0 * b;
  }
}

void TwoWayOpusCall(benchmark::State& state) {
  Scenario& s = Scenario::Get(static_cast<int>(state.range(0)));
  if (!s.Problem().empty()) {
    state.SkipWithError(s.Problem().c_str());
    return;
  }
  // A tone in both microphones for longer than the window.
  const std::string tone = s.Folder().File("bench-tone.raw");
  test::WriteSamples(tone, test::Tone(440.0, WindowSeconds() + 10.0, 8000.0));
  constexpr int kFeedLatencyMs = 40;  // the feed sink renders in 10 ms blocks
  auto feedA = test::StartPulseTool("pacat", "feed_a", tone, s.Folder().Path(), kFeedLatencyMs);
  auto feedB = test::StartPulseTool("pacat", "feed_b", tone, s.Folder().Path(), kFeedLatencyMs);
  // speaker:1 plays on headset and speaker (the panel's start-up state),
  // speaker:0 on the headset alone.
  const bool speaker = state.range(1) != 0;
  for (auto* panel : {&s.A(), &s.B()}) panel->Command(speaker ? "speaker on" : "speaker off");
  s.A().Command("talk " + std::to_string(test::kLabelPanel2));
  s.B().Command("talk " + std::to_string(test::kLabelDemo));
  if (!s.A().Process().WaitFor("request SELECTOR_TALK_ON") ||
      !s.B().Process().WaitFor("request SELECTOR_TALK_ON")) {
    state.SkipWithError("the panels did not start talking");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (auto _ : state) {
    double wall = 0;
    const auto [a, b] = s.Measure(&wall);
    state.SetIterationTime(wall);
    state.counters["core_percent_a"] = 100.0 * a;
    state.counters["core_percent_b"] = 100.0 * b;
    state.counters["core_percent_per_panel"] = 50.0 * (a + b);
  }
  s.A().Command("talk-off " + std::to_string(test::kLabelPanel2));
  s.B().Command("talk-off " + std::to_string(test::kLabelDemo));
  for (auto* panel : {&s.A(), &s.B()}) panel->Command("speaker on");
  feedA->Signal(SIGTERM);
  feedB->Signal(SIGTERM);
  feedA->Wait(5000);
  feedB->Wait(5000);
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

BENCHMARK(IdleLoggedInPanel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(TwoWayOpusCall)
    ->ArgNames({"rate", "speaker"})
    ->Args({16000, 1})
    ->Args({48000, 1})
    ->Args({48000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace cp

// Processor cost of the panel's audio, as a fraction of one core, measured on
// the real programs: two headless panels and the simulator on a private
// PulseAudio server (the "voice" devices of scripts/pulse-test-server.sh),
// the panels inside a network namespace of their own. Needs root.
//
// The server's null sinks render in 10 ms blocks and the microphones deliver
// 10 ms blocks, as a typical sound card does: each "Mic X" is a pipe source
// that this program feeds with a 440 Hz tone, one block every 10 ms (the
// voice tests' microphones, fed through a mixing sink, deliver the mix in
// pieces of a few milliseconds, which would count several server messages
// per block).
//
//   IdleLoggedInPanel  logged in, audio running, talk off: cost of panel A.
//   TwoWayOpusCall     A talks to B and B to A with a tone in both
//                      microphones (capture, encode, send, receive, decode,
//                      play): cost per panel and per second of audio, with
//                      the demo's audio options (Opus 20 ms at 16 kHz).
//                      rate:48000 runs it with the encoded rate at 48 kHz,
//                      the rate desktop voice clients use for Opus;
//                      speaker:0 plays on the headset alone.
//   BareSoundClient    for reference, what the sound server's own client
//                      tools cost on this machine with no audio work at all:
//                      a recorder (parec) of one microphone at 10 ms blocks
//                      plus a player (pacat, 40 ms latency) of silence into
//                      one headset, the two processes' cost together. It is
//                      the floor under any client that captures and plays
//                      through this server (each wake-up of a thread costs
//                      tens of microseconds in a virtual machine).
//   ThreadWakeUp       what one wake-up of a thread costs on this machine: a
//                      thread blocked in poll on an eventfd is woken 500
//                      times a second from the other processor and reads
//                      it, in the woken thread's processor time per
//                      wake-up. Each audio worker (transmit, receive) wakes
//                      once per packet; this is the price of each of those
//                      hand-offs.
//   CallCodecWork      the codec work of one panel in that call, without
//                      any sound server or network: a 20 ms Opus frame of
//                      the same tone encoded and one decoded per 20 ms of
//                      audio (48 kHz device rate, encoded at `rate`), in
//                      processor time per second of audio. The panel's own
//                      overhead is its call cost less BareSoundClient and
//                      this.
//
// CP_SOUND_SERVER=pipewire runs everything on a private PipeWire server
// (scripts/pipewire-test-server.sh) instead of PulseAudio.
//
// The measuring window is CP_BENCH_SECONDS (default 20 s) of wall time; the
// cost is the processor time the panel process (all its threads) used in it,
// as the scheduler counts it.
// CP_BENCH_THREADS=1 also prints, per thread of panel A, its share of a core
// and its context switches (wake-ups) per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "runtime/log.h"
#include "tests/support/paths.h"
#include "tests/voice/voice_support.h"

namespace cp {
namespace {

using Clock = std::chrono::steady_clock;

// User + system processor time so far, in seconds, from a stat file of /proc
// (of a process, or of one thread under /proc/<pid>/task/).
double CpuSecondsFrom(const std::string& statFile) {
  std::ifstream in(statFile);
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

// Processor time of one task in seconds as the scheduler counts it, to the
// nanosecond (the stat file's figures are sampled at each clock tick, which
// misjudges threads that run for tens of microseconds at a time); the stat
// file's where the kernel keeps no such count.
double TaskCpuSeconds(const std::filesystem::path& task) {
  std::ifstream in(task / "schedstat");
  unsigned long long ns = 0;
  if (in >> ns) return double(ns) * 1e-9;
  return CpuSecondsFrom(task / "stat");
}

// Processor time of the calling thread so far, in seconds.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process's time: the sum over its threads.
double ProcessCpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    total += TaskCpuSeconds(entry.path());
  return total;
}

struct ThreadSample {
  std::string name;
  double cpuSeconds = 0;
  unsigned long long switches = 0;  // voluntary + involuntary
};

// Every thread of a process, by thread id.
std::map<int, ThreadSample> SampleThreads(pid_t pid) {
  std::map<int, ThreadSample> out;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(task, ec)) {
    const int tid = std::atoi(entry.path().filename().c_str());
    ThreadSample& t = out[tid];
    t.cpuSeconds = TaskCpuSeconds(entry.path());
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) t.name = line.substr(6);
      if (line.find("ctxt_switches:") != std::string::npos)
        t.switches += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return out;
}

void PrintThreads(const std::map<int, ThreadSample>& before,
                  const std::map<int, ThreadSample>& after, double wall) {
  for (const auto& [tid, t] : after) {
    const auto it = before.find(tid);
    if (it == before.end()) continue;
    std::fprintf(stderr, "  thread %-16s %6.2f %% of a core, %7.1f wake-ups/s\n", t.name.c_str(),
                 100.0 * (t.cpuSeconds - it->second.cpuSeconds) / wall,
                 double(t.switches - it->second.switches) / wall);
  }
}

double WindowSeconds() {
  const char* env = std::getenv("CP_BENCH_SECONDS");
  const double s = env != nullptr ? std::atof(env) : 0.0;
  return s > 0 ? s : 20.0;
}

// The share of a core each process used over one window of wall time.
std::vector<double> MeasureWindow(const std::vector<pid_t>& pids, double* wallSeconds) {
  std::vector<double> before;
  for (pid_t pid : pids) before.push_back(ProcessCpuSeconds(pid));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(WindowSeconds()));
  *wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> cost;
  for (size_t i = 0; i < pids.size(); ++i)
    cost.push_back((ProcessCpuSeconds(pids[i]) - before[i]) / *wallSeconds);
  return cost;
}

// Writes a 440 Hz tone into the microphones' pipes, 10 ms of 48 kHz mono
// 16-bit audio every 10 ms on the steady clock. A block the pipe cannot take
// (its source not reading) is dropped.
class ToneFeeder {
 public:
  explicit ToneFeeder(const std::vector<std::string>& fifos) {
    ::signal(SIGPIPE, SIG_IGN);  // the server may go first
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) fds_.push_back(fd);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~ToneFeeder() {
    stop_.store(true);
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }

 private:
  static constexpr int kRate = 48000, kBlock = kRate / 100;
  void Run() {
    int16_t block[kBlock];
    uint64_t n = 0;
    auto next = Clock::now();
    while (!stop_.load()) {
      for (int16_t& v : block)
        v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(n++) / kRate));
      for (int fd : fds_) (void)!::write(fd, block, sizeof block);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The script that starts and stops the private sound server.
std::string ServerScript() {
  const char* server = std::getenv("CP_SOUND_SERVER");
  const bool pipewire = server != nullptr && std::string(server) == "pipewire";
  return test::SourceDir() +
         (pipewire ? "/scripts/pipewire-test-server.sh" : "/scripts/pulse-test-server.sh");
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

  // Processor fractions of panels A and B over one window, recorded as the
  // iteration's time and counters.
  std::pair<double, double> Measure(benchmark::State& state) {
    const pid_t pa = a_->Process().Pid();
    const bool perThread = std::getenv("CP_BENCH_THREADS") != nullptr;
    const auto threads0 = perThread ? SampleThreads(pa) : std::map<int, ThreadSample>{};
    double wall = 0;
    const auto cost = MeasureWindow({pa, b_->Process().Pid()}, &wall);
    if (perThread) PrintThreads(threads0, SampleThreads(pa), wall);
    state.SetIterationTime(wall);
    state.counters["core_percent_a"] = 100.0 * cost[0];
    state.counters["core_percent_b"] = 100.0 * cost[1];
    return {cost[0], cost[1]};
  }

  ~Scenario() {
    b_.reset();
    a_.reset();
    sim_.reset();
    mics_.reset();
    if (!pulseDir_.empty()) {
      const std::string stop = "bash '" + ServerScript() + "' stop '" + pulseDir_ + "' >/dev/null";
      (void)!std::system(stop.c_str());
      std::filesystem::remove_all(pulseDir_);
    }
  }

 private:
  explicit Scenario(int rate) : rate_(rate) {
    if (!net_.Ready()) {
      problem_ = net_.Problem();
      return;
    }
    std::vector<std::string> fifos;
    pulseDir_ = "/tmp/cp-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rate);
    const std::string start = "CP_PULSE_LOOPBACK_MS=30 bash '" + ServerScript() + "' start '" +
                              pulseDir_ + "' voice >/dev/null";
    if (std::system(start.c_str()) != 0) {
      problem_ = "the sound test server did not start";
      pulseDir_.clear();
      return;
    }
    ::setenv("PULSE_SERVER", ("unix:" + pulseDir_ + "/run/pulse/native").c_str(), 1);
    for (const char* x : {"a", "b"}) {
      const std::string fifo = pulseDir_ + "/mic_" + x + ".fifo";
      const std::string swap =
          "m=$(pactl list short modules | awk '/source_name=mic_" + std::string(x) +
          "[ \\t]/ {print $1}') && [ -n \"$m\" ] && pactl unload-module $m && "
          "pactl load-module module-pipe-source source_name=mic_" +
          x + " file='" + fifo +
          "' format=s16le rate=48000 channels=1 \"source_properties=\\\"device.description='Mic " +
          static_cast<char>(std::toupper(x[0])) + "'\\\"\" >/dev/null";
      if (std::system(swap.c_str()) != 0) {
        problem_ = "the microphones could not be set up";
        return;
      }
      fifos.push_back(fifo);
    }
    mics_ = std::make_unique<ToneFeeder>(fifos);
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
  std::unique_ptr<ToneFeeder> mics_;
  std::unique_ptr<test::Simulator> sim_;
  std::unique_ptr<test::VoicePanel> a_, b_;
};

void IdleLoggedInPanel(benchmark::State& state) {
  Scenario& s = Scenario::Get(16000);
  if (!s.Problem().empty()) {
    state.SkipWithError(s.Problem().c_str());
    return;
  }
  for (auto _ : state) s.Measure(state);
}

void TwoWayOpusCall(benchmark::State& state) {
  Scenario& s = Scenario::Get(static_cast<int>(state.range(0)));
  if (!s.Problem().empty()) {
    state.SkipWithError(s.Problem().c_str());
    return;
  }
  // The microphones carry the tone all the time.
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
    const auto [a, b] = s.Measure(state);
    state.counters["core_percent_per_panel"] = 50.0 * (a + b);
  }
  s.A().Command("talk-off " + std::to_string(test::kLabelPanel2));
  s.B().Command("talk-off " + std::to_string(test::kLabelDemo));
  for (auto* panel : {&s.A(), &s.B()}) panel->Command("speaker on");
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

void BareSoundClient(benchmark::State& state) {
  Scenario& s = Scenario::Get(48000);
  if (!s.Problem().empty()) {
    state.SkipWithError(s.Problem().c_str());
    return;
  }
  auto recorder =
      test::StartPulseTool("parec", "mic_a", "/dev/null", s.Folder().Path(), 10, "float32le");
  auto player =
      test::StartPulseTool("pacat", "headset_a", "/dev/zero", s.Folder().Path(), 40, "float32le");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (auto _ : state) {
    double wall = 0;
    const auto cost = MeasureWindow({recorder->Pid(), player->Pid()}, &wall);
    state.SetIterationTime(wall);
    state.counters["core_percent_record"] = 100.0 * cost[0];
    state.counters["core_percent_play"] = 100.0 * cost[1];
    state.counters["core_percent_both"] = 100.0 * (cost[0] + cost[1]);
  }
  recorder->Signal(SIGTERM);
  player->Signal(SIGTERM);
  recorder->Wait(5000);
  player->Wait(5000);
}

void CallCodecWork(benchmark::State& state) {
  SetDebugChannel([](const char*) {});
  constexpr int kDeviceRate = 48000;
  const int rate = static_cast<int>(state.range(0));
  CAudioCodecHolder tx(kCodecOpus20), rx(kCodecOpus20);
  for (CAudioCodecHolder* h : {&tx, &rx}) {
    h->SetEncodedAudioFormat(1, 2, rate);
    h->SetNativeAudioFormat(1, 2, kDeviceRate);
  }
  tx.InitializeEncoder();
  rx.InitializeDecoder();
  const int frame = tx.GetFrameSamples();
  constexpr int kSeconds = 10;
  const int frames = kSeconds * kDeviceRate / frame;
  std::vector<int16_t> tone(static_cast<size_t>(frame) * frames);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / kDeviceRate));
  std::vector<uint8_t> payload(4000);
  std::vector<int16_t> decoded(8000);
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    for (int f = 0; f < frames; ++f) {
      int length = static_cast<int>(payload.size());
      tx.Encode(&tone[static_cast<size_t>(f) * frame], frame, payload.data(), length);
      int bytes = static_cast<int>(decoded.size() * sizeof(int16_t));
      rx.Decode(payload.data(), length, decoded.data(), bytes);
      benchmark::DoNotOptimize(bytes);
    }
    const double cpu = ThreadCpuSeconds() - t0;
    state.SetIterationTime(cpu);
    state.counters["core_percent"] = 100.0 * cpu / kSeconds;
  }
}

// Keeps the calling thread on one processor (where there are two), so that
// a wake-up crosses from one processor to another, as the hand-off from the
// sound server's thread to an audio worker usually does on an idle machine.
void PinToCpu(int cpu) {
  if (std::thread::hardware_concurrency() < 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

void UnpinThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) CPU_SET(i, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

void ThreadWakeUp(benchmark::State& state) {
  constexpr int kWakeUps = 2000;
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no eventfd");
    return;
  }
  for (auto _ : state) {
    std::atomic<double> woken{0};
    std::thread sleeper([&] {
      PinToCpu(1);
      const double t0 = ThreadCpuSeconds();
      for (int seen = 0; seen < kWakeUps;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        uint64_t n = 0;
        if (::read(fd, &n, sizeof n) == sizeof n) seen += static_cast<int>(n);
      }
      woken.store(ThreadCpuSeconds() - t0);
    });
    PinToCpu(0);
    auto next = Clock::now();
    for (int i = 0; i < kWakeUps; ++i) {
      next += std::chrono::microseconds(2000);
      std::this_thread::sleep_until(next);
      const uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
    sleeper.join();
    UnpinThread();
    state.SetIterationTime(woken.load());
    state.counters["us_per_wakeup"] = 1e6 * woken.load() / kWakeUps;
  }
  ::close(fd);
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
BENCHMARK(BareSoundClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ThreadWakeUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CallCodecWork)
    ->ArgNames({"rate"})
    ->Arg(16000)
    ->Arg(48000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cp

// Header-only: test programs are built from *_test.cpp files alone.
// Two headless panels and the simulator on the private PulseAudio server of
// the voice tests (scripts/pulse-test-server.sh ... voice): panel A ("demo")
// speaks into "Mic A" and hears on "Headset A" / "Speaker A", panel B
// ("panel2") likewise with the B devices. The test plays into a microphone
// through the null sink "Mic Feed X" and records a headset from its monitor.
#pragma once

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/panel/headless_harness.h"

namespace cp::test {

inline constexpr int kProbeRate = 48000;
inline constexpr uint16_t kLabelDemo = 10001;
inline constexpr uint16_t kLabelPanel2 = 10002;

inline std::string PulseServerAddress() {
  const char* server = std::getenv("PULSE_SERVER");
  return server != nullptr ? server : "";
}

// 16-bit mono samples at kProbeRate.
using Samples = std::vector<int16_t>;

inline Samples Tone(double hz, double seconds, double amplitude = 12000.0) {
  Samples s(static_cast<size_t>(seconds * kProbeRate));
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(amplitude *
                                std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kProbeRate));
  }
  return s;
}

inline void WriteSamples(const std::string& path, const Samples& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
}

inline Samples ReadSamples(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  Samples s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// A pacat or parec process on the test server (raw s16le mono, kProbeRate).
inline std::unique_ptr<ChildProcess> StartPulseTool(const std::string& tool,
                                                    const std::string& device,
                                                    const std::string& file,
                                                    const std::string& folder, int latencyMs = 10,
                                                    const std::string& format = "s16le") {
  ChildProcess::Options o;
  o.argv = {"/usr/bin/" + tool,
            "--device=" + device,
            "--format=" + format,
            "--rate=" + std::to_string(kProbeRate),
            "--channels=1",
            "--raw",
            "--latency-msec=" + std::to_string(latencyMs)};
  if (tool == "pacat") o.argv.push_back(file);
  o.env = {"PULSE_SERVER=" + PulseServerAddress(), "HOME=" + folder};
  if (tool == "parec") o.stdoutPath = file;
  o.stderrPath = folder + "/" + tool + "-" + device + ".err";
  return std::make_unique<ChildProcess>(o);
}

// The pitch of a tone: the median period between rising zero crossings
// (interpolated between samples) inside 10 ms blocks whose RMS is above
// `minLevel`. A short gap or click from a busy machine moves only a few
// periods, so it does not shift the reading; a wrong sample rate shifts every
// period. 0 when nothing is audible.
struct ToneReading {
  double hz = 0;
  double seconds = 0;  // audible time the frequency was measured over
  double rms = 0;
};

inline ToneReading ReadTone(const Samples& s, double minLevel = 500.0) {
  const size_t block = kProbeRate / 100;
  ToneReading r;
  std::vector<double> periods;
  double energy = 0;
  size_t audible = 0;
  double lastCrossing = -1;  // position of the previous rising crossing
  for (size_t b = 0; b + block <= s.size(); b += block) {
    double sum = 0;
    for (size_t i = b; i < b + block; ++i) sum += double(s[i]) * s[i];
    if (std::sqrt(sum / block) < minLevel) {
      lastCrossing = -1;
      continue;
    }
    energy += sum;
    audible += block;
    for (size_t i = std::max<size_t>(b, 1); i < b + block; ++i) {
      if (!(s[i - 1] < 0 && s[i] >= 0)) continue;
      const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (lastCrossing >= 0) periods.push_back(at - lastCrossing);
      lastCrossing = at;
    }
  }
  if (audible == 0 || periods.empty()) return r;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  r.seconds = double(audible) / kProbeRate;
  r.hz = kProbeRate / periods[periods.size() / 2];
  r.rms = std::sqrt(energy / double(audible));
  return r;
}

// One headless panel with its own settings folders and audio devices.
class VoicePanel {
 public:
  VoicePanel(const TestNetwork& net, Simulator& sim, const std::string& login,
             const std::string& devices, const std::vector<std::string>& extraSettings = {}) {
    std::filesystem::create_directories(std::filesystem::path(run_.MachineFile()).parent_path());
    std::ofstream settings(run_.MachineFile());
    settings << "AudioInputDevice = string \"Mic " << devices << "\"\n"
             << "AudioOutputDevice = string \"Headset " << devices << "\"\n"
             << "AudioOutputDevice2 = string \"Speaker " << devices
             << "\"\n"
             // Full microphone level and output volume, so levels can be compared.
             << "AudioInputLevel = number 100\n"
             << "AudioOutputVolume = number 0\n";
    for (const auto& line : extraSettings) settings << line << "\n";
    settings.close();
    ChildProcess::Options o;
    o.argv = {
        PanelRun::BuiltProgram(),      "/headless",   "/ip_address", "127.0.0.1",       "/ip_port",
        std::to_string(sim.TcpPort()), "/login_name", login,         "/login_password", login};
    o.env = run_.Environment();
    o.env.push_back("PULSE_SERVER=" + PulseServerAddress());
    std::filesystem::create_directories(run_.Root() + "/tmp");
    o.env.push_back("TMPDIR=" + run_.Root() + "/tmp");
    o.netnsFd = net.Fd();
    o.pipeStdin = true;
    o.stderrPath = run_.Root() + "/panel-stderr.txt";
    process_ = std::make_unique<ChildProcess>(o);
  }
  ~VoicePanel() {
    if (process_) {
      process_->Write("quit\n");
      process_->Wait(10000);
    }
  }
  ChildProcess& Process() { return *process_; }
  void Command(const std::string& line) { process_->Write(line + "\n"); }
  std::string Errors() const { return ReadFileBytes(run_.Root() + "/panel-stderr.txt"); }
  const PanelRun& Run() const { return run_; }

 private:
  PanelRun run_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace cp::test

namespace cp::test {

// Runs a pactl command against the test server; its standard output.
inline std::string Pactl(const std::string& arguments) {
  const std::string command =
      "PULSE_SERVER='" + PulseServerAddress() + "' /usr/bin/pactl " + arguments + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), p) != nullptr) out += buffer;
    ::pclose(p);
  }
  return out;
}

// Interleaved 16-bit stereo samples: channel `channel` of each frame.
inline Samples Channel(const Samples& stereo, int channel) {
  Samples s(stereo.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = stereo[2 * i + static_cast<size_t>(channel)];
  return s;
}

// Sample indices where a click starts: the first sample above `threshold`
// after at least `quietSamples` below it.
inline std::vector<size_t> ClickOnsets(const Samples& s, int threshold, size_t quietSamples) {
  std::vector<size_t> onsets;
  size_t quiet = quietSamples;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(static_cast<int>(s[i])) > threshold) {
      if (quiet >= quietSamples) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

}  // namespace cp::test

// Resident memory of the panel window logged in to a large system: the
// simulator serves 20000 labels and 1100 selector keys, the window (core,
// key panel and images, offscreen) logs in and lays out; the counters give
// the process's resident set before the login and once the panel is open.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "audio/memory_sound_system.h"
#include "bench/window_bench_main.h"
#include "config/secret_store.h"
#include "config/settings_store.h"
#include "tests/panel/headless_harness.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"
#include "ui/windowed_panel.h"

namespace {

constexpr int kLabels = 20000;
constexpr int kSelectors = 1100;

// A simulator configuration: the demo user's client label 10000 and 19999
// trunk-channel labels, 1100 of them on selector keys.
std::string LargeSystem() {
  std::ostringstream j;
  j << R"({"server": {"version": "4.1.2.300"}, "systems": [{"type": 0, "number": 0, "name": "Local"}],)"
    << R"("labels": [{"id": 10000, "name": "DEMO", "type": 0, "system": 0, "kind": 0, "index": 1,)"
    << R"( "clientType": 10})";
  for (int i = 1; i < kLabels; ++i) {
    const int n = i - 1;
    j << ",{\"id\": " << 10000 + i << ", \"name\": \"CHANNEL " << i
      << "\", \"type\": 2, \"system\": " << n / 12800 << ", \"kind\": " << (n % 12800) / 200
      << ", \"index\": " << n % 200 << "}";
  }
  j << R"(], "users": [{"login": "demo", "password": "demo", "client": 1, "name": "Demo Panel",)"
    << R"( "clientType": 10, "selectors": {"perRow": 40, "keys": [)";
  const char* modes[] = {"talk", "listen", "both"};
  for (int i = 0; i < kSelectors; ++i) {
    j << (i ? "," : "") << "{\"label\": " << 10001 + i << ", \"mode\": \"" << modes[i % 3] << "\"}";
  }
  j << "]}}]}";
  return j.str();
}

double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_WindowResidentMemory(benchmark::State& state) {
  cp::test::TempDir dir;
  std::ofstream(dir.File("large.json")) << LargeSystem();
  cp::test::ChildProcess::Options o;
  o.argv = {cp::test::BinDir() + "/stavrel-sim",
            "--port",
            "0",
            "--config",
            dir.File("large.json"),
            "--ready-file",
            dir.File("ready")};
  o.stderrPath = dir.File("sim-stderr.txt");
  o.stdoutPath = dir.File("sim-events.txt");
  cp::test::ChildProcess sim(o);
  int port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    std::ifstream in(dir.File("ready"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("tcp_port=", 0) == 0) port = std::stoi(line.substr(9));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (port == 0) {
    state.SkipWithError("the simulator did not start (see its stderr)");
    return;
  }
  cp::SettingsLocations locations;
  locations.machineWideBase = dir.File("machine");
  locations.userBase = dir.File("user");
  cp::CSettingsStore store(locations,
                           std::make_shared<cp::COwnerOnlySecretFile>(dir.File("secrets")));
  store.SetServerIPAddress("127.0.0.1");
  store.SetDataIpPort(static_cast<uint16_t>(port));
  store.SetUserName("demo");
  store.SetPassword("demo");
  store.SetAutomaticLogin(true);
  cp::MemorySoundSystem sound;
  for (auto _ : state) {
    const double before = ResidentMb();
    cp::CoreParts parts;
    parts.store = &store;
    parts.sound = &sound;
    cp::ui::WindowedPanel panel(parts, {});
    panel.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (panel.Panel() == nullptr && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (panel.Panel() == nullptr) {
      state.SkipWithError("no panel within 30 s");
      return;
    }
    const double opened = ResidentMb();
    panel.Panel()->resize(1900, 1000);  // most of a full-HD screen
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    panel.Panel()->repaint();  // one full paint
    state.counters["rss_before_mb"] = before;
    state.counters["rss_opened_mb"] = opened;
    state.counters["rss_panel_mb"] = ResidentMb();
    malloc_trim(0);
    state.counters["rss_trimmed_mb"] = ResidentMb();
    state.counters["labels"] = panel.Core().Configuration().LabelCount();
  }
}
BENCHMARK(BM_WindowResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunQtBenchmarks(argc, argv);
}

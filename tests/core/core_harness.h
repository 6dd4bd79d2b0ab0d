// Header-only: test programs are built from *_test.cpp files alone.
// The panel core in the test process against the simulator on 127.0.0.1:
// the panel's "network card" is the loop-back address 127.0.0.2, settings
// live in a temporary folder, sound in memory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/memory_sound_system.h"
#include "config/secret_store.h"
#include "config/settings_store.h"
#include "core/panel_core.h"
#include "runtime/ip_socket.h"
#include "tests/panel/headless_harness.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace cp::test {

inline int OnlyLoopbackTwo(uint32_t* out, int capacity) {
  if (capacity < 1) return 0;
  out[0] = 0x7F000002;
  return 1;
}

// The simulator on this host's loopback; `configJson`: a configuration of
// its own instead of the built-in demo, written into `folder`.
class LocalSimulator : public Simulator {
 public:
  explicit LocalSimulator(const std::string& folder, const std::string& configJson = {})
      : Simulator(folder, WriteConfig(folder, configJson)) {}

 private:
  static std::string WriteConfig(const std::string& folder, const std::string& configJson) {
    if (configJson.empty()) return {};
    const std::string path = folder + "/sim-config.json";
    std::ofstream(path) << configJson;
    return path;
  }
};

// The demo configuration with its texts replaced, first occurrence each.
inline std::string DemoConfigWith(
    const std::vector<std::pair<std::string, std::string>>& replacements) {
  std::string text = ReadFileBytes(SourceDir() + "/tools/stavrel-sim/demo.json");
  for (const auto& [from, to] : replacements) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Settings of a panel that logs in to `port` on 127.0.0.1 as demo/demo.
class PanelSettings {
 public:
  PanelSettings() {
    SettingsLocations loc;
    loc.machineWideBase = dir_.File("machine");
    loc.userBase = dir_.File("user");
    store_ = std::make_unique<CSettingsStore>(
        loc, std::make_shared<COwnerOnlySecretFile>(dir_.File("user") + "/secrets"));
  }
  void ServerAt(uint16_t port, const std::string& name = "demo",
                const std::string& password = "demo") {
    store_->SetServerIPAddress("127.0.0.1");
    store_->SetDataIpPort(port);
    store_->SetUserName(name);
    store_->SetPassword(password);
  }
  CSettingsStore& Store() { return *store_; }
  const std::string& Folder() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::unique_ptr<CSettingsStore> store_;
};

// Runs the core's loop on the test's thread, keeping every event.
class CoreDriver {
 public:
  explicit CoreDriver(CPanelCore& core) : core_(core) {}

  // Polls (waiting on the core's descriptor) until `done` holds for an event
  // or the real-time limit has passed; true when it held.
  bool PollUntil(const std::function<bool(const CoreEvent&)>& done, int timeoutMs = 20000) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The whole batch is kept, also what follows the awaited event.
      bool held = false;
      for (CoreEvent& e : core_.Poll()) {
        events_.push_back(e);
        held = held || done(e);
      }
      if (held) return true;
      if (RemainingMs(deadline) == 0) return false;
      pollfd p{core_.WakeHandle(), POLLIN, 0};
      ::poll(&p, 1, std::min<int>(static_cast<int>(core_.NextWaitMs()), RemainingMs(deadline)));
    }
  }
  // Polls for `ms` of real time.
  void PollFor(int ms) {
    PollUntil([](const CoreEvent&) { return false; }, ms);
  }
  template <typename T>
  bool WaitFor(int timeoutMs = 20000) {
    return PollUntil([](const CoreEvent& e) { return std::holds_alternative<T>(e.body); },
                     timeoutMs);
  }
  bool WaitForState(int32_t state, int timeoutMs = 20000) {
    return PollUntil(
        [state](const CoreEvent& e) {
          const auto* s = std::get_if<ev::SessionState>(&e.body);
          return s != nullptr && s->state == state;
        },
        timeoutMs);
  }
  int Count(uint32_t command) const {
    int n = 0;
    for (const CoreEvent& e : events_) n += e.command == command;
    return n;
  }
  template <typename T>
  std::vector<T> All() const {
    std::vector<T> out;
    for (const CoreEvent& e : events_) {
      if (const auto* t = std::get_if<T>(&e.body)) out.push_back(*t);
    }
    return out;
  }
  std::string Names() const {
    std::string all;
    for (const CoreEvent& e : events_) all += std::string(CoreEventName(e)) + "\n";
    return all;
  }

 private:
  CPanelCore& core_;
  std::vector<CoreEvent> events_;
};

}  // namespace cp::test

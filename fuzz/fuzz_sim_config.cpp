// Random JSON configurations for the simulator. A configuration is either
// refused with a description of what is wrong, or accepted; an accepted one
// must run: every user logs in with its password and is sent its
// configuration, talks on its first selector key and listens on its second,
// and the simulator sends only valid frames.
//
// File names in the configuration are taken relative to an empty folder.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/sim_fuzz_support.h"

using namespace cp::sim;
using namespace cp::sim::fuzz;

namespace {

// A plain array: still there when the exit handler removes the folder.
const char* Folder() {
  static char folder[] = "/tmp/fuzz_sim_config_XXXXXX";
  static const bool made = [] {
    if (::mkdtemp(folder) == nullptr) __builtin_trap();
    std::atexit([] { std::filesystem::remove_all(folder); });
    return true;
  }();
  (void)made;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cp::SetLogSink(&Quiet);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SimConfig config;
  std::string error;
  if (!ParseConfig(text, Folder(), config, error)) {
    Check(!error.empty());
    return 0;
  }
  cp::ManualClock clock(1000);
  NullSink events;
  SimCore core(std::move(config), clock, events);
  core.SetPorts(4100, 4200);
  const Endpoint local{{127, 0, 0, 1}, 4100};
  uint16_t port = 50000;
  for (const UserConfig& u : core.Config().users) {
    const int id = core.Open({{127, 0, 0, 1}, port++}, local);
    if (id < 0) break;
    core.Receive(id, LoginFrame(u.login, u.password));
    for (size_t k = 0; k < u.selectors.keys.size() && k < 2; ++k) {
      const auto label = static_cast<uint16_t>(u.selectors.keys[k].label);
      core.Receive(id, SelectorFrame(k == 0 ? 5000 : 5002, label, k == 0 ? 1 : 2));
    }
    const uint8_t test[2] = {static_cast<uint8_t>(u.client), static_cast<uint8_t>(u.client >> 8)};
    core.Datagram({{127, 0, 0, 1}, static_cast<uint16_t>(port + 20000)}, test);
    DrainConnections(core);
  }
  for (int i = 0; i < 10; ++i) {
    clock.Advance(20);
    core.Poll();
    DrainConnections(core);
    DrainVoice(core);
  }
  core.Control("status");
  return 0;
}

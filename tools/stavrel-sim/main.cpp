// stavrel-sim: a simulated intercom server for the panel's control and
// voice protocols. See command_line.cpp for the options and demo.json for
// the configuration format.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "tools/stavrel-sim/command_line.h"
#include "tools/stavrel-sim/config_json.h"
#include "tools/stavrel-sim/event_sink.h"
#include "tools/stavrel-sim/net_server.h"
#include "tools/stavrel-sim/sim_core.h"
#include "tools/stavrel-sim/version_word.h"

namespace {

// Set by the signal handler and handed to the server's run loop as its stop condition.
std::atomic<bool> g_stop{false};

// Only stores the flag, as little else is allowed inside a signal handler; the orderly end happens
// in main.
void OnSignal(int) {
  g_stop.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cp::sim;
  // An atomic may be used in a signal handler only if it is lock-free.
  static_assert(std::atomic<bool>::is_always_lock_free);
  CommandLine options;
  std::string error;
  // Exit code 2 stands for a bad command line or configuration, 1 for a server that could not
  // open.
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "stavrel-sim: %s\n%s", error.c_str(), UsageText());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  SimConfig config;
  const bool loaded = options.configFile.empty()
                          ? LoadDefaultConfig(config, error)
                          : LoadConfigFile(options.configFile, config, error);
  if (!loaded) {
    std::fprintf(stderr, "stavrel-sim: configuration error:\n%s\n", error.c_str());
    return 2;
  }

  struct sigaction action {};
  // The flags stay 0, so without SA_RESTART a signal can interrupt a blocking call.
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Writing to a connection the panel has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  StreamEventSink events(stdout);
  // The configuration is moved into the core, so later reads go through core.Config(). Destruction
  // runs in reverse order: server, core, then events.
  SimCore core(std::move(config), cp::SystemClock::Instance(), events);
  NetServer server(core, events);
  if (!server.Open(options.net, error)) {
    std::fprintf(stderr, "stavrel-sim: %s\n", error.c_str());
    return 1;
  }
  std::string users;
  for (const UserConfig& u : core.Config().users) users += " " + u.login;
  // Written after Open succeeded, with the ports taken from the server and not from the options.
  events.Event("listening on " + options.net.bindAddress + " tcp port " +
               std::to_string(server.TcpPort()) + ", audio port " +
               std::to_string(server.AudioPort()) +
               (server.ControlPort() ? ", control port " + std::to_string(server.ControlPort())
                                     : std::string()) +
               "; server version " + VersionText(core.Config().server.version) + "; " +
               (options.configFile.empty() ? "built-in configuration" : options.configFile) +
               "; users:" + users);
  server.Run(g_stop);
  events.Event("stopped");
  return 0;
}

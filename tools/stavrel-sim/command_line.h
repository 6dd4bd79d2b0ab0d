// The simulator's command line.
#pragma once

#include <string>
#include <vector>

#include "tools/stavrel-sim/net_server.h"

namespace cp::sim {

struct CommandLine {
  NetOptions net;
  std::string configFile;  // empty: the built-in configuration
  bool help = false;
};

// False with `error` set for an unknown option or a bad value.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

const char* UsageText();

}  // namespace cp::sim

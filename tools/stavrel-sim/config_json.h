// Reading the simulator's configuration from JSON. Every value is checked
// against the range its wire field allows; unknown keys are errors, so a
// misspelt setting is reported instead of silently ignored. File paths
// (update components, user-interface images) are taken relative to the
// folder of the configuration file.
#pragma once

#include <string>
#include <string_view>

#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

// Parses `text`; on failure returns false and describes every problem found.
bool ParseConfig(std::string_view text, const std::string& baseDirectory, SimConfig& out,
                 std::string& error);

bool LoadConfigFile(const std::string& path, SimConfig& out, std::string& error);

// The compiled-in configuration (the text of demo.json).
std::string_view DefaultConfigText();
bool LoadDefaultConfig(SimConfig& out, std::string& error);

}  // namespace cp::sim

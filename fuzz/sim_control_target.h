// The simulator-control targets' body: random lines on the simulator's
// control interface while three panels are logged in, talk, listen and send
// voice: every answer ends with a line beginning "OK" or "ERROR", and
// whatever the commands change (impairments, versions, kicks, indications)
// the simulator keeps sending only valid frames and datagrams. The setup and
// the way an input is played are ControlRig's (sim_fuzz_support.h).
//
// The simulator and its logged-in panels are built once, at the first input;
// every input starts from the state right after that setup (ControlRig::Reset
// restores it), so that an input does here what it does on a new simulator.
// The reset ends each input, so that what the input allocated is freed within
// it (an input that leaves more allocations than it freed costs a leak
// check).
//
// With CP_SIM_FUZZ_VERIFY_RESET set in the environment, each input also runs
// on a freshly built simulator: the state after the reset must be described
// alike, and both runs must answer, log and send alike (else the target
// prints the first difference and traps).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/sim_fuzz_support.h"

namespace cp::sim::fuzz {

namespace detail {

inline bool VerifyResets() {
  static const bool on = std::getenv("CP_SIM_FUZZ_VERIFY_RESET") != nullptr;
  return on;
}

// Traps on the first line in which the two texts differ.
inline void Same(const char* what, const std::vector<std::string>& reused,
                 const std::vector<std::string>& fresh) {
  for (size_t i = 0; i < std::max(reused.size(), fresh.size()); ++i) {
    const std::string a = i < reused.size() ? reused[i] : "<nothing>";
    const std::string b = i < fresh.size() ? fresh[i] : "<nothing>";
    if (a != b) {
      std::fprintf(stderr, "reset incomplete: %s differs at line %zu\n  reused: %s\n  fresh:  %s\n",
                   what, i, a.c_str(), b.c_str());
      __builtin_trap();
    }
  }
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace detail

// One input on the rig of the target (kVoiceBudgetMs of voice per input).
template <uint32_t kVoiceBudgetMs>
int RunControlInput(const uint8_t* data, size_t size) {
  cp::SetLogSink(&Quiet);
  static ControlRig rig(kVoiceBudgetMs);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!detail::VerifyResets()) {
    rig.Run(text);
    rig.Reset();
    return 0;
  }
  ControlRig fresh(kVoiceBudgetMs);
  detail::Same("state", detail::Lines(rig.Core().DescribeState()),
               detail::Lines(fresh.Core().DescribeState()));
  Transcript reusedRun;
  Transcript freshRun;
  rig.Run(text, &reusedRun);
  fresh.Run(text, &freshRun);
  detail::Same("run", reusedRun, freshRun);
  detail::Same("state after the run", detail::Lines(rig.Core().DescribeState()),
               detail::Lines(fresh.Core().DescribeState()));
  rig.Reset();
  return 0;
}

}  // namespace cp::sim::fuzz

// Random lines on the simulator's control interface while three panels are
// logged in, talk, listen and send voice: every answer ends with a line
// beginning "OK" or "ERROR", and whatever the commands change (impairments,
// versions, kicks, indications) the simulator keeps sending only valid
// frames and datagrams. The setup and the way an input is played are
// ControlRig's (sim_fuzz_support.h).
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/sim_fuzz_support.h"

using namespace cp::sim;
using namespace cp::sim::fuzz;

namespace {

bool VerifyResets() {
  static const bool on = std::getenv("CP_SIM_FUZZ_VERIFY_RESET") != nullptr;
  return on;
}

// Traps on the first line in which the two texts differ.
void Same(const char* what, const std::vector<std::string>& reused,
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

std::vector<std::string> Lines(const std::string& text) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cp::SetLogSink(&Quiet);
  static ControlRig rig;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!VerifyResets()) {
    rig.Run(text);
    rig.Reset();
    return 0;
  }
  ControlRig fresh;
  Same("state", Lines(rig.Core().DescribeState()), Lines(fresh.Core().DescribeState()));
  Transcript reusedRun;
  Transcript freshRun;
  rig.Run(text, &reusedRun);
  fresh.Run(text, &freshRun);
  Same("run", reusedRun, freshRun);
  Same("state after the run", Lines(rig.Core().DescribeState()),
       Lines(fresh.Core().DescribeState()));
  rig.Reset();
  return 0;
}

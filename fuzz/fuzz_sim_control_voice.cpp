// The simulator's control interface with voice: after each line demo's voice
// flows for a while (up to 250 ms an input), so the impairments, kicks,
// releases and tone changes the lines make act on the mixing and on the
// datagrams the panels are sent (sim_control_target.h).
#include "fuzz/sim_control_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cp::sim::fuzz::RunControlInput<cp::sim::fuzz::kControlVoiceBudgetMs>(data, size);
}

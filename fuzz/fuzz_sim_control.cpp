// The simulator's control interface alone: each input's lines run one after
// the other with no time passing, so every input meets the parser and the
// commands' effects on the state and on what the connections are sent
// (sim_control_target.h). What the commands do to voice over time is
// fuzz_sim_control_voice's.
#include "fuzz/sim_control_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cp::sim::fuzz::RunControlInput<0>(data, size);
}

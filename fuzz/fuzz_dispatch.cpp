// Random server messages through the session's connection handler, the
// update step, the login step and the dispatch (fuzz/dispatch_fuzz_harness.h
// describes the input). The configuration data is built once and put back
// after each input; with CP_FUZZ_CHECK_RESET set in the environment every
// reset is compared with a fresh instance (slow: a check of the harness).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/dispatch_fuzz_harness.h"
#include "runtime/log.h"

namespace {

volatile uint64_t g_observed = 0;

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool checkReset = [] {
    cp::SetDebugChannel(&Quiet);
    return std::getenv("CP_FUZZ_CHECK_RESET") != nullptr;
  }();
  static cp::fuzz::DispatchFuzzHarness harness;
  g_observed = harness.Run(std::span<const uint8_t>(data, size));
  if (checkReset && !harness.ResetChecked()) __builtin_trap();
  return 0;
}

// Random byte streams, cut into random chunk sizes, through the frame
// reassembly and on into a handler the way the connection thread delivers
// them. The first bytes of the input choose the chunk sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/log.h"
#include "session/protocol/frame.h"
#include "session/protocol/frame_assembler.h"
#include "session/protocol/message_ids.h"

namespace {

// Stands in for the dispatch: touches every payload byte and the fields a
// handler reads, so out-of-bounds spans are caught.
class DispatchStub : public cp::IFrameEvents {
 public:
  void OnFrameHeader() override { ++headers; }
  void OnFrame(uint16_t id, uint16_t param, std::span<const uint8_t> payload) override {
    uint32_t sum = id ^ param;
    for (uint8_t b : payload) sum = sum * 31 + b;
    if (id == cp::KEEP_ALIVE && param != 0) sum ^= param;
    if (id == cp::LOGIN_RESPONSE && payload.size() >= 6) sum ^= cp::ReadLe16(payload.data() + 4);
    checksum = checksum ^ sum;
  }
  uint32_t headers = 0;
  volatile uint32_t checksum = 0;
};

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    cp::SetDebugChannel(&Quiet);
    return true;
  }();
  (void)init;
  if (size < 2) return 0;
  // Small buffers make every boundary case reachable with short inputs.
  const size_t capacity = data[0] & 1 ? 64 + data[1] : cp::kConnectionBufferBytes;
  const uint8_t seed = data[1];
  data += 2;
  size -= 2;

  cp::FrameAssembler assembler(capacity);
  if (!assembler.Allocate()) return 0;
  DispatchStub stub;
  size_t at = 0;
  uint32_t rng = seed * 2654435761u + 1;
  while (at < size) {
    rng = rng * 1103515245u + 12345u;
    const size_t chunk = 1 + (rng >> 16) % 97;
    const size_t n = chunk < size - at ? chunk : size - at;
    size_t taken = 0;
    const cp::FrameCommitResult r = assembler.Feed({data + at, n}, stub, "fuzz", &taken);
    if (taken == 0) __builtin_trap();  // the assembler must always make room
    if (assembler.Pending() >= assembler.Capacity()) __builtin_trap();
    if (r.partial != (assembler.Pending() > 0)) __builtin_trap();
    at += taken;
  }
  return 0;
}

// Random traffic on the simulator's control connections: whole frames of
// any identifier and payload, raw bytes that break the framing, time
// passing, connections closing and opening. Whatever arrives, the simulator
// sends only whole, valid frames.
//
// Two panels ('demo' and 'panel2') are logged in and one connection is open
// but not logged in. The input is a sequence of records:
//   u8 op, u16 identifier, u16 parameter, u16 length, then that many payload
//   bytes (fewer when the input ends).
// Op bits 0-1: the connection (0 demo, 1 panel2, 2 and 3 the fresh one);
// bit 2: send the payload as raw bytes instead of a frame; bit 3: let
// (identifier % 4096) ms pass afterwards; bit 4: close the connection and
// open a new one in its place.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/sim_fuzz_support.h"

using namespace cp::sim;
using namespace cp::sim::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cp::SetLogSink(&Quiet);
  cp::ManualClock clock(1000);
  NullSink events;
  SimCore core(Demo(), clock, events);
  core.SetPorts(4100, 4200);
  const Endpoint local{{127, 0, 0, 1}, 4100};
  uint16_t nextPort = 50001;
  auto open = [&] { return core.Open({{127, 0, 0, 1}, nextPort++}, local); };
  int connections[3] = {open(), open(), open()};
  core.Receive(connections[0], LoginFrame("demo", "demo"));
  core.Receive(connections[1], LoginFrame("panel2", "panel2"));
  core.Receive(connections[0], SelectorFrame(5000, 10002, 1));
  core.Receive(connections[1], SelectorFrame(5002, 10001, 2));
  DrainConnections(core);

  size_t at = 0;
  while (at + 7 <= size) {
    const uint8_t op = data[at];
    const uint16_t id = static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8);
    const uint16_t param = static_cast<uint16_t>(data[at + 3] | data[at + 4] << 8);
    size_t length = static_cast<size_t>(data[at + 5] | data[at + 6] << 8);
    at += 7;
    if (length > size - at) length = size - at;
    const std::span<const uint8_t> payload(data + at, length);
    at += length;

    int& target = connections[(op & 3) == 3 ? 2 : op & 3];
    if (op & 16) {
      core.Close(target, "fuzz");
      target = open();
    }
    if (target < 0) target = open();
    if (op & 4) {
      core.Receive(target, payload);
    } else {
      core.Receive(target, Frame(id, param, payload));
    }
    if (op & 8) clock.Advance(id % 4096);
    core.Poll();
    DrainConnections(core);
    DrainVoice(core);
    // A connection the simulator closed is opened again.
    const std::vector<int> alive = core.Connections();
    for (int& c : connections) {
      if (std::find(alive.begin(), alive.end(), c) == alive.end()) c = -1;
    }
  }
  core.Control("status");
  return 0;
}

// Random voice datagrams into the simulator while panels talk to each other,
// to a loop-back and listen to a tone: decoding, reordering, mixing and the
// impaired sending must stay within bounds whatever arrives.
//
// Input: 1 configuration byte (codec family, encryption, frames per packet),
// then records of [sender, length low, length high, clock step] + length
// bytes (cut to what is left). Sender bit 0 picks panel 1 or 2, bit 1 a
// stranger's port, bit 2 writes that panel's client number into the bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "session/protocol/frame.h"
#include "tools/stavrel-sim/config_json.h"
#include "tools/stavrel-sim/sim_core.h"

namespace {

class NullSink final : public cp::sim::EventSink {
 public:
  void Event(const std::string&) override {}
};

void DiscardLine(const char*) {}

std::vector<uint8_t> Frame(uint16_t id, std::vector<uint8_t> payload) {
  std::vector<uint8_t> bytes(payload.size() + cp::kFrameOverheadBytes);
  cp::BuildFrame(bytes, id, 0, payload);
  return bytes;
}

std::vector<uint8_t> Login(const char* name) {
  std::vector<uint8_t> p(108, 0);
  p[0] = 10;
  for (size_t i = 0; name[i] != 0; ++i) {
    p[4 + 2 * i] = static_cast<uint8_t>(name[i]);
    p[44 + 2 * i] = static_cast<uint8_t>(name[i]);
  }
  return Frame(1000, p);
}

std::vector<uint8_t> Selector(uint16_t request, uint16_t label, uint8_t function) {
  return Frame(request,
               {static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8), function, 0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cp::sim;
  cp::SetLogSink(&DiscardLine);
  if (size < 1) return 0;
  static const int kCodecs[] = {0, 9, 12, 10, 11, 4, 2, 1};
  // Parsing the configuration is slow; do it once.
  static const SimConfig demo = [] {
    SimConfig c;
    std::string error;
    if (!LoadDefaultConfig(c, error)) __builtin_trap();
    return c;
  }();
  SimConfig config = demo;
  for (UserConfig& u : config.users) {
    u.audioOptions.codec = static_cast<uint8_t>(kCodecs[data[0] & 7]);
    u.audioOptions.sampleRate = (data[0] & 0x40) ? 8000 : 16000;
    u.audioOptions.encryption = (data[0] & 8) != 0;
    u.audioOptions.framesPerPacket = static_cast<uint8_t>(1 + ((data[0] >> 4) & 3));
  }
  config.server.timeoutMs = 60000;
  cp::ManualClock clock(1000);
  NullSink events;
  SimCore core(std::move(config), clock, events);
  core.SetPorts(4100, 4200);
  const Endpoint local{{127, 0, 0, 1}, 4100};
  const int one = core.Open({{127, 0, 0, 1}, 50001}, local);
  const int two = core.Open({{127, 0, 0, 1}, 50002}, local);
  core.Receive(one, Login("demo"));
  core.Receive(two, Login("panel2"));
  core.Receive(one, Selector(5000, 10002, 1));
  core.Receive(one, Selector(5000, 10501, 1));
  core.Receive(two, Selector(5000, 10001, 1));
  core.Receive(two, Selector(5002, 10500, 2));
  core.Control("impair 1 reorder 20");
  core.Control("impair 2 loss 10");
  core.Control("impair 2 duplicate 10");
  core.Control("impair 2 delay 30");
  const Endpoint voice[2] = {{{127, 0, 0, 1}, 41001}, {{127, 0, 0, 1}, 41002}};
  for (int i = 0; i < 2; ++i) {
    const uint8_t test[2] = {static_cast<uint8_t>(i + 1), 0};
    core.Datagram(voice[i], test);
    const uint8_t keepAlive[1] = {0};
    core.Datagram(voice[i], keepAlive);
  }
  size_t at = 1;
  while (at + 4 <= size) {
    const uint8_t sender = data[at];
    size_t length = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8));
    const uint8_t step = data[at + 3];
    at += 4;
    if (length > size - at) length = size - at;
    std::vector<uint8_t> bytes(data + at, data + at + length);
    at += length;
    const int who = sender & 1;
    if ((sender & 4) && bytes.size() >= 2) {
      bytes[0] = static_cast<uint8_t>(who + 1);
      bytes[1] = 0;
    }
    Endpoint from = voice[who];
    if (sender & 2) from.port = 41500;
    core.Datagram(from, bytes);
    clock.Advance(step);
    core.Poll();
    for (const VoiceDatagramOut& d : core.TakeVoiceOutput()) {
      if (d.bytes.empty() || d.bytes.size() > 1948) __builtin_trap();
    }
  }
  for (int i = 0; i < 50; ++i) {
    clock.Advance(10);
    core.Poll();
    core.TakeVoiceOutput();
  }
  core.Control("voice-stats");
  return 0;
}

// Helpers of the simulator's fuzz targets: a simulator on a manual clock
// with panels logged in, and a check of everything it sends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "session/protocol/frame.h"
#include "tools/stavrel-sim/config_json.h"
#include "tools/stavrel-sim/sim_core.h"

namespace cp::sim::fuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class NullSink final : public EventSink {
 public:
  void Event(const std::string& line) override { bytes += line.size(); }
  size_t bytes = 0;
};

inline void Quiet(const char*) {}

inline std::vector<uint8_t> Frame(uint16_t id, uint16_t param, std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes(payload.size() + kFrameOverheadBytes);
  BuildFrame(bytes, id, param, payload);
  return bytes;
}

// The panel's login request with a plain password.
inline std::vector<uint8_t> LoginFrame(const std::string& login, const std::string& password) {
  std::vector<uint8_t> p(108, 0);
  p[0] = 10;
  WriteUtf16Field(std::span<uint8_t>(p.data() + 4, 40), login);
  WriteUtf16Field(std::span<uint8_t>(p.data() + 44, 40), password);
  return Frame(1000, 0, p);
}

inline std::vector<uint8_t> SelectorFrame(uint16_t request, uint16_t label, uint8_t function) {
  const uint8_t p[4] = {static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8), function, 0};
  return Frame(request, 0, p);
}

// Everything queued for every connection is whole, valid frames; it is then
// taken as written. Connections the simulator wants closed are closed.
inline void DrainConnections(SimCore& core) {
  for (int id : core.Connections()) {
    const std::vector<uint8_t>* out = core.Outbound(id);
    Check(out != nullptr);
    size_t at = 0;
    while (at < out->size()) {
      const FrameView v = ExamineFrame(std::span<const uint8_t>(*out).subspan(at));
      Check(v.status == FrameStatus::kComplete);
      at += v.length;
    }
    core.Written(id, out->size());
    if (core.WantsClose(id)) core.Close(id, "fuzz");
  }
}

// Voice datagrams stay within the datagram limit and are never empty.
inline void DrainVoice(SimCore& core) {
  for (const VoiceDatagramOut& d : core.TakeVoiceOutput()) {
    Check(!d.bytes.empty() && d.bytes.size() <= 1948);
  }
}

// The built-in configuration, parsed once.
inline const SimConfig& Demo() {
  static const SimConfig demo = [] {
    SimConfig c;
    std::string error;
    if (!LoadDefaultConfig(c, error)) __builtin_trap();
    c.server.timeoutMs = 60000;
    return c;
  }();
  return demo;
}

}  // namespace cp::sim::fuzz

// Helpers of the simulator tests: a panel-side view of the wire (frames,
// login request, little-endian fields) and a harness that drives SimCore
// without sockets on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/text.h"
#include "session/protocol/frame.h"
#include "tools/stavrel-sim/config_json.h"
#include "tools/stavrel-sim/event_sink.h"
#include "tools/stavrel-sim/sim_core.h"

namespace cp::sim::test {

struct Frame {
  uint16_t id = 0;
  uint16_t param = 0;
  std::vector<uint8_t> payload;
};

inline uint16_t Le16(const std::vector<uint8_t>& p, size_t offset) {
  return offset + 2 <= p.size() ? ReadLe16(p.data() + offset) : 0xDEAD;
}
inline uint32_t Le32(const std::vector<uint8_t>& p, size_t offset) {
  return offset + 4 <= p.size() ? ReadLe32(p.data() + offset) : 0xDEADBEEF;
}
inline std::string Text16(const std::vector<uint8_t>& p, size_t offset, size_t units) {
  if (offset + units * 2 > p.size()) return "<out of range>";
  return ReadUtf16Field(std::span<const uint8_t>(p.data() + offset, units * 2));
}

inline std::vector<uint8_t> FrameBytes(uint16_t id, uint16_t param,
                                       const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> bytes(payload.size() + kFrameOverheadBytes);
  BuildFrame(bytes, id, param, payload);
  return bytes;
}

// Splits a byte stream into frames; fails the test on anything that is not
// a whole, valid frame.
inline std::vector<Frame> ParseFrames(const std::vector<uint8_t>& bytes) {
  std::vector<Frame> frames;
  size_t offset = 0;
  while (offset < bytes.size()) {
    const FrameView v = ExamineFrame(std::span<const uint8_t>(bytes).subspan(offset));
    EXPECT_EQ(v.status, FrameStatus::kComplete) << "at byte " << offset;
    if (v.status != FrameStatus::kComplete) break;
    frames.push_back({v.identifier, v.parameter, {v.payload.begin(), v.payload.end()}});
    offset += v.length;
  }
  return frames;
}

inline std::vector<uint8_t> Le16Bytes(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// The panel's 108-byte login request with a plain password.
inline std::vector<uint8_t> LoginRequestBytes(const std::string& login, const std::string& password,
                                              uint8_t clientType = 10) {
  std::vector<uint8_t> p(108, 0);
  p[0] = clientType;
  WriteUtf16Field(std::span<uint8_t>(p.data() + 4, 40), login);
  WriteUtf16Field(std::span<uint8_t>(p.data() + 44, 40), password);
  return p;
}

// Selector assignment payload: label, function (1 talk, 2 listen, 3 both).
inline std::vector<uint8_t> SelectorBytes(uint16_t label, uint8_t function) {
  return {static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8), function, 0};
}

class CollectingSink final : public EventSink {
 public:
  void Event(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline SimConfig DemoConfig() {
  SimConfig config;
  std::string error;
  EXPECT_TRUE(LoadDefaultConfig(config, error)) << error;
  return config;
}

// SimCore on a manual clock; connections are fed frames directly.
class CoreHarness {
 public:
  explicit CoreHarness(SimConfig config = DemoConfig()) : core(std::move(config), clock, events) {
    core.SetPorts(4100, 4200);
  }

  int Connect(uint16_t peerPort) {
    const int id = core.Open({{127, 0, 0, 1}, peerPort}, {{127, 0, 0, 1}, 4100});
    Take(id);  // the server's APPLICATION_ID
    return id;
  }
  void Send(int id, uint16_t msg, uint16_t param = 0, const std::vector<uint8_t>& payload = {}) {
    core.Receive(id, FrameBytes(msg, param, payload));
  }
  // Everything the server queued for the connection, as frames.
  std::vector<Frame> Take(int id) {
    const std::vector<uint8_t>* out = core.Outbound(id);
    if (out == nullptr) return {};
    const std::vector<uint8_t> bytes = *out;
    core.Written(id, bytes.size());
    return ParseFrames(bytes);
  }
  // Connects and logs in; returns the connection id (the login's frames are consumed).
  int Login(const std::string& login, const std::string& password, uint16_t peerPort) {
    const int id = Connect(peerPort);
    Send(id, 1000, 0, LoginRequestBytes(login, password));
    const std::vector<Frame> frames = Take(id);
    EXPECT_FALSE(frames.empty());
    if (!frames.empty()) {
      EXPECT_EQ(frames.front().id, 1001) << "login of " << login;
    }
    return id;
  }

  ManualClock clock{1000};
  CollectingSink events;
  SimCore core;
};

inline std::vector<uint16_t> Ids(const std::vector<Frame>& frames) {
  std::vector<uint16_t> ids;
  for (const Frame& f : frames) ids.push_back(f.id);
  return ids;
}

inline const Frame* FindFrame(const std::vector<Frame>& frames, uint16_t id) {
  for (const Frame& f : frames) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

}  // namespace cp::sim::test

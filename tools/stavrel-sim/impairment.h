// Network impairment of the voice the simulator sends to one panel: loss,
// reordering of adjacent datagrams, duplication and extra delay, drawn from
// a seeded generator so that a run can be repeated exactly. Every effect is
// counted per packet, so a test can compare what the panel saw with what
// was done to the stream.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace cp::sim {

struct ImpairmentSettings {
  uint32_t lossPpm = 0;       // probability per datagram, parts per million
  uint32_t reorderPpm = 0;    // a datagram is held back and sent after the next one
  uint32_t duplicatePpm = 0;  // a datagram is sent twice
  uint32_t delayMs = 0;       // added to every datagram (order kept)
  int32_t skewPpm = 0;        // the panel's frame timer runs this much fast (+) or slow (-)
};

struct ImpairmentCounts {
  uint64_t datagramsSent = 0;  // audio datagrams handed to the socket, duplicates included
  uint64_t packetsSent = 0;
  uint64_t stopMessages = 0;
  uint64_t datagramsDropped = 0;
  uint64_t packetsDropped = 0;
  uint64_t packetsReordered = 0;   // packets sent after a packet that followed them
  uint64_t packetsDuplicated = 0;  // extra copies sent
};

class ImpairedSender {
 public:
  explicit ImpairedSender(uint32_t seed) : random_(seed) {}

  void Configure(const ImpairmentSettings& settings) { settings_ = settings; }
  const ImpairmentSettings& Settings() const { return settings_; }
  void Seed(uint32_t seed) { random_.seed(seed); }

  // An audio datagram of `packets` packets, ready at `nowMs`.
  void Audio(std::vector<uint8_t> datagram, uint32_t packets, uint32_t nowMs);
  // A control datagram (stop message): never lost or duplicated; a held-back
  // datagram goes out before it.
  void Control(std::vector<uint8_t> datagram, uint32_t nowMs);
  // Moves the datagrams due at `nowMs` to `out`, in sending order.
  void TakeDue(uint32_t nowMs, std::vector<std::vector<uint8_t>>& out);
  // Milliseconds until the next queued datagram is due (nothing queued: none).
  std::optional<uint32_t> MsUntilDue(uint32_t nowMs) const;

  const ImpairmentCounts& Counts() const { return counts_; }
  // Settings, counts, what is held and queued and where the generator
  // stands, for state descriptions.
  std::string Describe() const;

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    uint32_t packets = 0;
    bool duplicate = false;
  };
  struct Queued {
    uint32_t dueMs = 0;
    std::vector<uint8_t> bytes;
  };

  bool Draw(uint32_t ppm);
  // Queues the datagram (twice when duplicated); takes its bytes.
  void Emit(Held& d, uint32_t nowMs);

  ImpairmentSettings settings_;
  std::mt19937 random_;
  std::optional<Held> held_;
  std::deque<Queued> queue_;
  ImpairmentCounts counts_;
};

}  // namespace cp::sim

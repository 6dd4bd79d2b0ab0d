// Puts one talker's packets back in packet-ID order. Packets are released as
// soon as they are next in line; a gap is given up once `depth` later
// packets wait behind it. Late and repeated packets are dropped. The queue
// holds at most kMaxTalkerQueueDepth packets.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace cp::sim {

inline constexpr size_t kMaxTalkerQueueDepth = 16;

class TalkerQueue {
 public:
  explicit TalkerQueue(size_t depth);

  // A new talk burst: the next packet starts the sequence.
  void Reset();
  // Takes one packet; appends the payloads now in order to `ready`.
  void Push(uint16_t id, std::span<const uint8_t> payload,
            std::vector<std::vector<uint8_t>>& ready);
  // Releases everything held, in order (the burst ended).
  void Flush(std::vector<std::vector<uint8_t>>& ready);

  uint32_t Late() const { return late_; }
  uint32_t Skipped() const { return skipped_; }
  // Every field, for state descriptions.
  std::string Describe() const;

 private:
  void Drain(std::vector<std::vector<uint8_t>>& ready);

  size_t depth_;
  bool started_ = false;
  uint16_t next_ = 0;
  std::map<int, std::vector<uint8_t>> held_;  // key: distance ahead of next_
  uint32_t late_ = 0;
  uint32_t skipped_ = 0;
};

}  // namespace cp::sim

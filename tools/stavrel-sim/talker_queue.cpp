#include "tools/stavrel-sim/talker_queue.h"

#include <algorithm>
#include <iterator>

#include "tools/stavrel-sim/state_text.h"

namespace cp::sim {

TalkerQueue::TalkerQueue(size_t depth)
    : depth_(std::clamp<size_t>(depth, 1, kMaxTalkerQueueDepth)) {}

std::string TalkerQueue::Describe() const {
  std::string text = "depth " + std::to_string(depth_) + " started " + std::to_string(started_) +
                     " next " + std::to_string(next_) + " late " + std::to_string(late_) +
                     " skipped " + std::to_string(skipped_) + " held [";
  for (const auto& [ahead, payload] : held_) {
    text += " " + std::to_string(ahead) + ":" + BytesText(payload);
  }
  return text + " ]";
}

void TalkerQueue::Reset() {
  started_ = false;
  held_.clear();
}

void TalkerQueue::Push(uint16_t id, std::span<const uint8_t> payload,
                       std::vector<std::vector<uint8_t>>& ready) {
  if (!started_) {
    started_ = true;
    next_ = id;
  }
  const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(id - next_));
  if (ahead < 0 || ahead >= static_cast<int>(kMaxTalkerQueueDepth) * 4) {
    // Far ahead is a talker that restarted its numbering: begin again there.
    if (ahead < 0) {
      ++late_;
      return;
    }
    Flush(ready);
    started_ = true;
    next_ = id;
  }
  const int key = static_cast<uint16_t>(id - next_);
  if (held_.count(key) != 0) {
    ++late_;  // a repeat
    return;
  }
  held_[key].assign(payload.begin(), payload.end());
  Drain(ready);
  while (held_.size() > depth_) {
    // Give up the gap: continue at the first packet held.
    const int first = held_.begin()->first;
    skipped_ += static_cast<uint32_t>(first);
    next_ = static_cast<uint16_t>(next_ + first);
    std::map<int, std::vector<uint8_t>> shifted;
    for (auto& [k, v] : held_) shifted[k - first] = std::move(v);
    held_ = std::move(shifted);
    Drain(ready);
  }
}

void TalkerQueue::Drain(std::vector<std::vector<uint8_t>>& ready) {
  while (!held_.empty() && held_.begin()->first == 0) {
    ready.push_back(std::move(held_.begin()->second));
    held_.erase(held_.begin());
    ++next_;
    std::map<int, std::vector<uint8_t>> shifted;
    for (auto& [k, v] : held_) shifted[k - 1] = std::move(v);
    held_ = std::move(shifted);
  }
}

void TalkerQueue::Flush(std::vector<std::vector<uint8_t>>& ready) {
  for (auto& [k, v] : held_) ready.push_back(std::move(v));
  if (!held_.empty()) next_ = static_cast<uint16_t>(next_ + std::prev(held_.end())->first + 1);
  held_.clear();
}

}  // namespace cp::sim

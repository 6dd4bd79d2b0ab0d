#include "tools/stavrel-sim/impairment.h"

#include "tools/stavrel-sim/state_text.h"

namespace cp::sim {
namespace {

// Bound of the delay queue (a second of 5 ms frames, twice over).
constexpr size_t kMaxQueued = 400;

}  // namespace

bool ImpairedSender::Draw(uint32_t ppm) {
  if (ppm == 0) return false;
  // An effect that is off draws nothing, so switching one effect on does
  // not change the sequence another one sees from the same seed.
  return random_() % 1000000u < ppm;
}

std::string ImpairedSender::Describe() const {
  const ImpairmentSettings& s = settings_;
  const ImpairmentCounts& n = counts_;
  std::mt19937 next = random_;  // the next draws stand for the generator's state
  std::string text = "settings " + std::to_string(s.lossPpm) + "/" + std::to_string(s.reorderPpm) +
                     "/" + std::to_string(s.duplicatePpm) + "/" + std::to_string(s.delayMs) + "/" +
                     std::to_string(s.skewPpm) + " counts " + std::to_string(n.datagramsSent) +
                     "/" + std::to_string(n.packetsSent) + "/" + std::to_string(n.stopMessages) +
                     "/" + std::to_string(n.datagramsDropped) + "/" +
                     std::to_string(n.packetsDropped) + "/" + std::to_string(n.packetsReordered) +
                     "/" + std::to_string(n.packetsDuplicated) + " random " +
                     std::to_string(next()) + "," + std::to_string(next());
  if (held_) {
    text += " held " + BytesText(held_->bytes) + " packets " + std::to_string(held_->packets) +
            (held_->duplicate ? " duplicate" : "");
  }
  text += " queued [";
  for (const Queued& q : queue_) text += " " + std::to_string(q.dueMs) + ":" + BytesText(q.bytes);
  return text + " ]";
}

void ImpairedSender::Emit(Held& d, uint32_t nowMs) {
  const int copies = d.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    if (queue_.size() >= kMaxQueued) {
      // Nothing is silently lost: an overflowing queue counts as loss.
      ++counts_.datagramsDropped;
      counts_.packetsDropped += d.packets;
      continue;
    }
    // The last copy takes the bytes over.
    queue_.push_back({nowMs + settings_.delayMs, i + 1 == copies ? std::move(d.bytes) : d.bytes});
    ++counts_.datagramsSent;
    counts_.packetsSent += d.packets;
    if (i > 0) counts_.packetsDuplicated += d.packets;
  }
}

void ImpairedSender::Audio(std::vector<uint8_t> datagram, uint32_t packets, uint32_t nowMs) {
  if (Draw(settings_.lossPpm)) {
    ++counts_.datagramsDropped;
    counts_.packetsDropped += packets;
    return;
  }
  Held current{std::move(datagram), packets, Draw(settings_.duplicatePpm)};
  if (held_) {
    // The held datagram follows this one.
    Emit(current, nowMs);
    counts_.packetsReordered += held_->packets;
    Emit(*held_, nowMs);
    held_.reset();
    return;
  }
  if (Draw(settings_.reorderPpm)) {
    held_ = std::move(current);
    return;
  }
  Emit(current, nowMs);
}

void ImpairedSender::Control(std::vector<uint8_t> datagram, uint32_t nowMs) {
  if (held_) {
    Emit(*held_, nowMs);
    held_.reset();
  }
  if (queue_.size() < kMaxQueued)
    queue_.push_back({nowMs + settings_.delayMs, std::move(datagram)});
  ++counts_.stopMessages;
}

void ImpairedSender::TakeDue(uint32_t nowMs, std::vector<std::vector<uint8_t>>& out) {
  while (!queue_.empty() && static_cast<int32_t>(nowMs - queue_.front().dueMs) >= 0) {
    out.push_back(std::move(queue_.front().bytes));
    queue_.pop_front();
  }
}

std::optional<uint32_t> ImpairedSender::MsUntilDue(uint32_t nowMs) const {
  if (queue_.empty()) return std::nullopt;
  const auto left = static_cast<int32_t>(queue_.front().dueMs - nowMs);
  return left > 0 ? static_cast<uint32_t>(left) : 0u;
}

}  // namespace cp::sim

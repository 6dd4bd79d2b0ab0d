// The locked ring of outgoing messages of one connection.
//
// Producers (the user-interface thread and the connection thread itself)
// push under the queue's lock; the connection thread is the only reader and
// takes entries without the lock: an entry is complete before the write
// position moves past it.
//
// A full queue refuses the push: it logs the dropped identifier and returns
// false, so no request vanishes without trace. A payload that could never fit
// into one frame is refused the same way. Pushes to an inactive queue are
// dropped (returning false) as the protocol expects before login.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "runtime/wake_event.h"

namespace cp {

inline constexpr uint16_t kMessageQueueCapacity = 50;
inline constexpr size_t kQueueInlineBytes = 10;

struct QueueEntry {
  // Identifier in the low 16 bits, parameter in the high 16 bits; all ones
  // once the entry has been sent.
  uint32_t identifierAndParameter = 0xFFFFFFFFu;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bool owned = false;
  uint8_t inlineStore[kQueueInlineBytes + 1] = {};
  std::unique_ptr<uint8_t[]> heap;

  uint16_t Identifier() const { return static_cast<uint16_t>(identifierAndParameter); }
  uint16_t Parameter() const { return static_cast<uint16_t>(identifierAndParameter >> 16); }
  std::span<const uint8_t> Payload() const { return {data, length}; }
};

class MessageQueue {
 public:
  explicit MessageQueue(uint16_t capacity = kMessageQueueCapacity);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Copies the payload (inline up to 10 bytes, else to the heap).
  bool PushCopy(uint16_t identifier, uint16_t parameter, const void* data, size_t length);
  // Queues a reference: the caller keeps the data valid and unchanged until sent.
  bool PushReference(uint16_t identifier, uint16_t parameter, const void* data, size_t length);

  bool IsEmpty() const;
  bool IsActive() const { return active_.load(std::memory_order_acquire); }
  size_t Size() const;
  uint16_t Capacity() const { return capacity_; }

  void Activate();
  // Clears the active flag, then drops every unsent entry.
  void DrainAndDeactivate();

  // Reader side (the connection thread only).
  // The entry at the read position, or nullptr when empty.
  const QueueEntry* Front() const;
  // Frees an owned payload, marks the entry sent and advances.
  void PopFront();
  // Readable after a push, until ResetWake: the reader waits on it between
  // passes and resets it before it looks at the queue.
  int WakeHandle() const { return wake_.Fd(); }
  void ResetWake() const { wake_.Reset(); }

 private:
  bool Push(uint16_t identifier, uint16_t parameter, const void* data, size_t length, bool copy);
  size_t Next(size_t position) const { return position + 1 == slots_.size() ? 0 : position + 1; }
  void ReleaseEntry(QueueEntry& e);

  uint16_t capacity_;
  std::vector<QueueEntry> slots_;  // capacity + 1, so that `capacity` entries fit
  mutable std::mutex lock_;
  std::atomic<size_t> read_{0};
  std::atomic<size_t> write_{0};
  std::atomic<bool> active_{false};
  WakeEvent wake_;
};

}  // namespace cp

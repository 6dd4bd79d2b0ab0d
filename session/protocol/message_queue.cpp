#include "session/protocol/message_queue.h"

#include <cstring>
#include <new>

#include "runtime/log.h"
#include "session/protocol/frame.h"

namespace cp {

MessageQueue::MessageQueue(uint16_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), slots_(static_cast<size_t>(capacity_) + 1) {}

bool MessageQueue::PushCopy(uint16_t identifier, uint16_t parameter, const void* data,
                            size_t length) {
  return Push(identifier, parameter, data, length, true);
}

bool MessageQueue::PushReference(uint16_t identifier, uint16_t parameter, const void* data,
                                 size_t length) {
  return Push(identifier, parameter, data, length, false);
}

bool MessageQueue::Push(uint16_t identifier, uint16_t parameter, const void* data, size_t length,
                        bool copy) {
  if (length > 0 && data == nullptr) {
    LogMessage("***ERROR*** Message ID %d not queued ... no payload data for %d bytes", identifier,
               static_cast<int>(length));
    return false;
  }
  if (length > kMaxFramePayloadBytes) {
    LogMessage("***ERROR*** Message ID %d not queued ... payload of %d bytes exceeds %d bytes",
               identifier, static_cast<int>(length), static_cast<int>(kMaxFramePayloadBytes));
    return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (!active_.load(std::memory_order_relaxed)) {
    LogDetail(ConnectionLogTag, "Message ID %d dropped ... queue not active", identifier);
    return false;
  }
  const size_t w = write_.load(std::memory_order_relaxed);
  const size_t next = Next(w);
  if (next == read_.load(std::memory_order_acquire)) {
    LogMessage("***ERROR*** Message queue full (%d entries) ... Message ID %d dropped",
               static_cast<int>(capacity_), identifier);
    return false;
  }
  QueueEntry& e = slots_[w];
  e.length = static_cast<uint32_t>(length);
  e.owned = false;
  e.heap.reset();
  if (!copy || length == 0) {
    e.data = static_cast<const uint8_t*>(data);
    if (length == 0) e.data = nullptr;
  } else if (length <= kQueueInlineBytes) {
    std::memcpy(e.inlineStore, data, length);
    e.data = e.inlineStore;
  } else {
    e.heap.reset(new (std::nothrow) uint8_t[length]);
    if (!e.heap) {
      LogMessage("***ERROR*** Message ID %d dropped ... unable to copy %d bytes", identifier,
                 static_cast<int>(length));
      return false;
    }
    std::memcpy(e.heap.get(), data, length);
    e.data = e.heap.get();
    e.owned = true;
  }
  e.identifierAndParameter =
      static_cast<uint32_t>(identifier) | (static_cast<uint32_t>(parameter) << 16);
  write_.store(next, std::memory_order_release);
  wake_.Signal();
  return true;
}

bool MessageQueue::IsEmpty() const {
  return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
}

size_t MessageQueue::Size() const {
  const size_t r = read_.load(std::memory_order_acquire);
  const size_t w = write_.load(std::memory_order_acquire);
  return w >= r ? w - r : w + slots_.size() - r;
}

void MessageQueue::Activate() {
  std::lock_guard<std::mutex> guard(lock_);
  active_.store(true, std::memory_order_release);
}

void MessageQueue::ReleaseEntry(QueueEntry& e) {
  e.heap.reset();
  e.owned = false;
  e.data = nullptr;
  e.length = 0;
  e.identifierAndParameter = 0xFFFFFFFFu;
}

void MessageQueue::DrainAndDeactivate() {
  std::lock_guard<std::mutex> guard(lock_);
  active_.store(false, std::memory_order_release);
  size_t r = read_.load(std::memory_order_relaxed);
  const size_t w = write_.load(std::memory_order_relaxed);
  while (r != w) {
    ReleaseEntry(slots_[r]);
    r = Next(r);
  }
  read_.store(r, std::memory_order_release);
}

const QueueEntry* MessageQueue::Front() const {
  const size_t r = read_.load(std::memory_order_relaxed);
  if (r == write_.load(std::memory_order_acquire)) return nullptr;
  return &slots_[r];
}

void MessageQueue::PopFront() {
  const size_t r = read_.load(std::memory_order_relaxed);
  if (r == write_.load(std::memory_order_acquire)) return;
  ReleaseEntry(slots_[r]);
  read_.store(Next(r), std::memory_order_release);
}

}  // namespace cp

#include "session/protocol/frame_assembler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/log.h"

namespace cp {

FrameAssembler::FrameAssembler(size_t capacity)
    : capacity_(std::max(capacity, kFrameOverheadBytes)) {}

bool FrameAssembler::Allocate() {
  if (!buffer_) buffer_.reset(new (std::nothrow) uint8_t[capacity_]);
  pending_ = 0;
  return buffer_ != nullptr;
}

void FrameAssembler::Release() {
  buffer_.reset();
  pending_ = 0;
}

std::span<uint8_t> FrameAssembler::FreeSpace() {
  if (!buffer_) return {};
  return {buffer_.get() + pending_, capacity_ - pending_};
}

FrameCommitResult FrameAssembler::Commit(size_t received, IFrameEvents& events,
                                         const char* peerText) {
  FrameCommitResult result;
  if (!buffer_) return result;
  received = std::min(received, capacity_ - pending_);
  size_t available = pending_ + received;
  size_t offset = 0;
  while (available - offset >= kFrameHeaderBytes) {
    const std::span<const uint8_t> rest(buffer_.get() + offset, available - offset);
    const FrameView v = ExamineFrame(rest, capacity_);
    if (v.status == FrameStatus::kBadStartMarker) {
      LogError(ConnectionLogTag,
               "[%s] ***ERROR*** Message Start Marker invalid ... Discarding %d bytes", peerText,
               static_cast<int>(available - offset));
      result.error = v.status;
      offset = available;
      break;
    }
    if (v.status == FrameStatus::kBadLength) {
      LogError(ConnectionLogTag,
               "[%s] ***ERROR*** Message size invalid ... Message ID: %d, Message Size: %d, Bytes "
               "to Process: %d",
               peerText, v.identifier, static_cast<int>(v.length),
               static_cast<int>(available - offset));
      result.error = v.status;
      offset = available;
      break;
    }
    events.OnFrameHeader();
    if (v.status == FrameStatus::kNeedBody) break;
    if (v.status == FrameStatus::kBadStopMarker) {
      LogError(ConnectionLogTag,
               "[%s] ***ERROR*** Message Stop Marker invalid ... Discarding %d bytes", peerText,
               static_cast<int>(available - offset));
      result.error = v.status;
      offset = available;
      break;
    }
    events.OnFrame(v.identifier, v.parameter, v.payload);
    ++result.frames;
    offset += v.length;
  }
  pending_ = available - offset;
  if (pending_ > 0 && offset > 0) std::memmove(buffer_.get(), buffer_.get() + offset, pending_);
  result.partial = pending_ > 0;
  return result;
}

FrameCommitResult FrameAssembler::Feed(std::span<const uint8_t> bytes, IFrameEvents& events,
                                       const char* peerText, size_t* taken) {
  const std::span<uint8_t> space = FreeSpace();
  const size_t n = std::min(space.size(), bytes.size());
  if (n > 0) std::memcpy(space.data(), bytes.data(), n);
  if (taken) *taken = n;
  return Commit(n, events, peerText);
}

}  // namespace cp

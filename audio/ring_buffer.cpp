/*
 * Moves bytes through a fixed array with two positions that return to 0 at the capacity, so their
 * difference alone gives the fill. Put takes a block whole or discards it, while Get hands out
 * whatever is there. Turning output off while bytes remain only marks a drain, which a later Get
 * or IsReady completes.
 */
#include "audio/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {

bool CRingBuffer::Initialize(int size, std::string_view name) {
  SetName(name);
  data_.reset();
  allocatedSize_ = 0;
  capacity_ = 0;
  writePos_ = 0;
  readPos_ = 0;
  outputDisabled_ = false;
  drainThenDisable_ = false;
  inputDisabled_ = false;
  readyThreshold_ = 0;
  fullReported_ = false;
  // A size below 1 and a failed allocation both leave data_ null, so one check covers them.
  if (size > 0) data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!data_) {
    LogMessage("%s: ERROR: Unable to allocate memory for ring buffer!", name_.c_str());
    return false;
  }
  allocatedSize_ = size;
  capacity_ = size;
  return true;
}

void CRingBuffer::SetName(std::string_view name) {
  name_ = Utf8Cut(name, kNameChars);
}

void CRingBuffer::SetCapacity(int bytes) {
  capacity_ = std::clamp(bytes, 0, allocatedSize_);
  // An old position beyond the new wrap point would make the space left before it negative in the
  // copy functions.
  writePos_ = 0;
  readPos_ = 0;
}

int CRingBuffer::GetUsed() const {
  const int used = writePos_ - readPos_;
  // With capacity 100, write at 10 and read at 90, the difference of -80 becomes 20 bytes used.
  return used < 0 ? used + capacity_ : used;
}

void CRingBuffer::CopyIn(const uint8_t* from, size_t length) {
  // At capacity 100 and write position 90, 30 bytes split into 10 at the end and 20 at the start,
  // leaving the position at 20. Put must have checked the room first.
  const size_t first = std::min(length, static_cast<size_t>(capacity_ - writePos_));
  std::memcpy(data_.get() + writePos_, from, first);
  std::memcpy(data_.get(), from + first, length - first);
  writePos_ =
      first < length ? static_cast<int>(length - first) : writePos_ + static_cast<int>(first);
  if (writePos_ == capacity_) writePos_ = 0;
}

void CRingBuffer::CopyOut(uint8_t* to, size_t length) {
  const size_t first = std::min(length, static_cast<size_t>(capacity_ - readPos_));
  std::memcpy(to, data_.get() + readPos_, first);
  std::memcpy(to + first, data_.get(), length - first);
  readPos_ = first < length ? static_cast<int>(length - first) : readPos_ + static_cast<int>(first);
  if (readPos_ == capacity_) readPos_ = 0;
}

bool CRingBuffer::Put(const void* bytes, size_t length) {
  if (inputDisabled_) {
    LogMessage("%s: Input disabled ...  Discarding data.", name_.c_str());
    return true;
  }
  if (length == 0) return true;
  const size_t room = static_cast<size_t>(capacity_ - GetUsed());
  // With 40 of 100 bytes used the room is 60, yet at most 59 are accepted.
  if (length >= room) {
    if (!fullReported_) {
      LogMessage("%sRing Buffer full ... cannot add new packet!", name_.c_str());
      fullReported_ = true;
    }
    return true;
  }
  if (fullReported_) {
    LogMessage("%sRing Buffer no longer full ...", name_.c_str());
    fullReported_ = false;
  }
  CopyIn(static_cast<const uint8_t*>(bytes), length);
  return true;
}

void CRingBuffer::Get(void* destination, size_t& length) {
  if (outputDisabled_) {
    length = 0;
  } else {
    length = std::min(length, static_cast<size_t>(GetUsed()));
    if (length != 0) {
      CopyOut(static_cast<uint8_t*>(destination), length);
      // Leaves a pending drain in place: taking the last bytes does not disable output, the next
      // empty read does.
      return;
    }
  }
  if (drainThenDisable_) {
    outputDisabled_ = true;
    drainThenDisable_ = false;
  }
}

bool CRingBuffer::IsReady() {
  if (GetUsed() >= readyThreshold_) return true;
  if (drainThenDisable_) {
    outputDisabled_ = true;
    drainThenDisable_ = false;
    readPos_ = writePos_;
  }
  return false;
}

void CRingBuffer::DisableInput() {
  if (inputDisabled_) return;
  inputDisabled_ = true;
  readPos_ = writePos_;
}

void CRingBuffer::EnableOutput() {
  outputDisabled_ = false;
  drainThenDisable_ = false;
}

void CRingBuffer::DisableOutput() {
  if (outputDisabled_) return;
  if (GetUsed() == 0) {
    outputDisabled_ = true;
  } else {
    drainThenDisable_ = true;
  }
}

}  // namespace cp

// Reassembly of frames from a byte stream that arrives in arbitrary pieces.
//
// The receiver writes new bytes into FreeSpace() and calls Commit(). Whole
// frames are handed to the events one by one; a trailing partial frame is
// kept at the buffer start for the next read. A framing error (bad start
// marker, bad length, bad stop marker) is logged and every byte held is
// discarded: the stream resynchronises on the next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "session/protocol/frame.h"

namespace cp {

class IFrameEvents {
 public:
  virtual ~IFrameEvents() = default;
  // A valid header was seen (the frame may still be incomplete).
  virtual void OnFrameHeader() = 0;
  // A whole frame, keep-alives included. `payload` is valid during the call.
  virtual void OnFrame(uint16_t identifier, uint16_t parameter,
                       std::span<const uint8_t> payload) = 0;
};

struct FrameCommitResult {
  int frames = 0;                              // frames delivered
  FrameStatus error = FrameStatus::kComplete;  // kComplete when no framing error
  bool partial = false;                        // bytes of an incomplete frame are held
};

class FrameAssembler {
 public:
  explicit FrameAssembler(size_t capacity = kConnectionBufferBytes);

  // Allocates the buffer; false when that fails.
  bool Allocate();
  void Release();
  bool IsAllocated() const { return buffer_ != nullptr; }

  // Room after the pending bytes; never empty once allocated.
  std::span<uint8_t> FreeSpace();
  // Parses after `received` bytes were written at FreeSpace().data().
  // `peerText` is the "[%s]" of the log lines.
  FrameCommitResult Commit(size_t received, IFrameEvents& events, const char* peerText);
  // Copies as much of `bytes` as fits and commits it; `taken` reports how
  // many bytes were used.
  FrameCommitResult Feed(std::span<const uint8_t> bytes, IFrameEvents& events, const char* peerText,
                         size_t* taken = nullptr);

  size_t Pending() const { return pending_; }
  size_t Capacity() const { return capacity_; }

 private:
  size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t pending_ = 0;
};

}  // namespace cp

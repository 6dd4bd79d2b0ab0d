// A byte ring of 16-bit PCM samples with separately switchable input and
// output. The transmit engine captures into one and cuts codec frames from it;
// the receive engine decodes into one and plays from it, its output switch
// acting as the jitter buffer (nothing is read until enough has accumulated).
//
// Threading: not thread-safe. Every call, the switches included, must come
// from the one worker thread that owns the ring. An engine whose user-interface
// thread wants to flip a switch records the request in an atomic flag and the
// worker applies it on its next pass.
//
// The ring holds at most capacity - 1 bytes: equal read and write positions
// mean empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace cp {

class CRingBuffer {
 public:
  static constexpr size_t kNameChars = 59;

  CRingBuffer() = default;
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // Allocates `size` bytes (capacity = size), empties the ring and clears
  // every switch. On failure (or a size below 1) logs
  // "<name>: ERROR: Unable to allocate memory for ring buffer!", leaves
  // capacity 0 (every put is refused) and returns false.
  bool Initialize(int size, std::string_view name);

  // Prefix of this ring's log messages, cut to 59 characters.
  void SetName(std::string_view name);
  const std::string& Name() const { return name_; }

  // Moves the wrap point (clamped to 0 .. allocated size) and empties the
  // ring. Meant for set-up, before any data is written.
  void SetCapacity(int bytes);
  int Capacity() const { return capacity_; }

  // Byte count at which IsReady() reports a full transmit packet's worth.
  void SetReadyThreshold(int bytes) { readyThreshold_ = bytes; }

  int GetUsed() const;

  // Appends `length` bytes unless input is disabled or the ring would become
  // full (then the data is discarded; "full" is logged once until a later put
  // fits). Always returns true.
  bool Put(const void* bytes, size_t length);
  bool Put(std::span<const uint8_t> bytes) { return Put(bytes.data(), bytes.size()); }

  // Reads up to `length` bytes into `destination`; `length` becomes the count
  // read (0 while output is disabled). A read that finds nothing completes a
  // pending DisableOutput().
  void Get(void* destination, size_t& length);

  // True when at least the ready threshold is buffered. Otherwise a pending
  // DisableOutput() completes at once and the remainder is discarded.
  bool IsReady();

  void EnableInput() { inputDisabled_ = false; }
  // Disables input and empties the ring.
  void DisableInput();
  bool IsInputDisabled() const { return inputDisabled_; }
  // Enables output and cancels a pending DisableOutput().
  void EnableOutput();
  // Disables output at once when empty; otherwise once what is buffered has
  // been read.
  void DisableOutput();
  bool IsOutputDisabled() const { return outputDisabled_; }
  // Output still enabled, but disabled once what is buffered has been read.
  bool IsDraining() const { return drainThenDisable_; }

 private:
  // Copy into / out of the ring at the write / read position, wrapping at the
  // capacity; the position advances and becomes 0 when it reaches the capacity.
  void CopyIn(const uint8_t* from, size_t length);
  void CopyOut(uint8_t* to, size_t length);

  std::string name_;
  std::unique_ptr<uint8_t[]> data_;
  int writePos_ = 0;
  int readPos_ = 0;
  int allocatedSize_ = 0;
  int capacity_ = 0;
  bool outputDisabled_ = false;
  bool drainThenDisable_ = false;
  bool inputDisabled_ = false;
  int readyThreshold_ = 0;
  bool fullReported_ = false;
};

}  // namespace cp

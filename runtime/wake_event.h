// A wake-up descriptor: an eventfd that polls readable while it is
// signalled, so a worker can wait for its socket, its sound streams and its
// requests in one poll call.
//
// Signals coalesce: while one is pending, further ones make no system call.
// The waiting side calls Reset before it looks at what it was woken for, so a
// signal that coalesced into the pending one is covered by that look.
#pragma once

#include <atomic>

namespace cp {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // The descriptor, -1 when none could be created (then Wait only sleeps).
  int Fd() const { return fd_; }
  void Signal() const;
  void Reset() const;
  // Polls the descriptor for up to `timeoutMs` (negative counts as 0); true
  // when it is signalled.
  bool Wait(int timeoutMs) const;

 private:
  int fd_ = -1;
  mutable std::atomic<bool> pending_{false};
};

}  // namespace cp

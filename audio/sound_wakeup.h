// A wake-up descriptor of a sound stream: an eventfd that polls readable
// while it is signalled, so a worker can wait for its socket and its sound
// stream in one poll call.
#pragma once

namespace cp {

class SoundWakeup {
 public:
  SoundWakeup();
  ~SoundWakeup();
  SoundWakeup(const SoundWakeup&) = delete;
  SoundWakeup& operator=(const SoundWakeup&) = delete;

  // The descriptor, -1 when none could be created (then Wait only sleeps).
  int Fd() const { return fd_; }
  void Signal() const;
  void Reset() const;
  // Polls the descriptor for up to `timeoutMs` (negative counts as 0); true
  // when it is signalled.
  bool Wait(int timeoutMs) const;

 private:
  int fd_ = -1;
};

}  // namespace cp

/*
 * Turns an eventfd counter into a flag: Signal adds one and Reset reads the whole count away, so
 * repeated signals merge into one wake-up.
 */
#include "audio/sound_wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/log.h"

namespace cp {

SoundWakeup::SoundWakeup() {
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) LogMessage("SoundWakeup: eventfd failed: errno %d", errno);
}

SoundWakeup::~SoundWakeup() {
  if (fd_ >= 0) close(fd_);
}

void SoundWakeup::Signal() const {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (EAGAIN) is still readable: nothing is lost.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void SoundWakeup::Reset() const {
  if (fd_ < 0) return;
  uint64_t value = 0;
  // The descriptor is non-blocking, so with nothing signalled this returns at once.
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

bool SoundWakeup::Wait(int timeoutMs) const {
  // To poll, a negative timeout would mean waiting without limit.
  if (timeoutMs < 0) timeoutMs = 0;
  if (fd_ < 0) {
    poll(nullptr, 0, timeoutMs);
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace cp

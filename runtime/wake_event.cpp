#include "runtime/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/log.h"

namespace cp {

WakeEvent::WakeEvent() {
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) LogMessage("WakeEvent: eventfd failed: errno %d", errno);
}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() const {
  if (fd_ < 0 || pending_.exchange(true, std::memory_order_acq_rel)) return;
  const uint64_t one = 1;
  // A full counter (EAGAIN) is still readable: nothing is lost.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void WakeEvent::Reset() const {
  if (fd_ < 0) return;
  // Drain first, then clear the flag: every write drained here belongs to a
  // signal that set the flag before this clears it, so a set flag always has
  // an undrained write behind it and a coalesced signal is never lost. The
  // clear is a read-modify-write, so the caller's look at its work comes
  // after every signal that found the flag still set.
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
  pending_.exchange(false, std::memory_order_acq_rel);
}

bool WakeEvent::Wait(int timeoutMs) const {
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

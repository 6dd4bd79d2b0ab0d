#include "audio/pulse/pulse_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/log.h"

namespace cp::pulse {
namespace {

uint32_t EpollEvents(short events) {
  uint32_t out = 0;
  if ((events & POLLIN) != 0) out |= EPOLLIN;
  if ((events & POLLOUT) != 0) out |= EPOLLOUT;
  if ((events & POLLPRI) != 0) out |= EPOLLPRI;
  return out;
}

bool SameSet(const std::vector<pollfd>& a, const pollfd* b, unsigned long count) {
  if (a.size() != count) return false;
  for (unsigned long i = 0; i < count; ++i)
    if (a[i].fd != b[i].fd || a[i].events != b[i].events) return false;
  return true;
}

}  // namespace

OwnLoop::OwnLoop() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  loop_ = pa_mainloop_new();
  if (epoll_ < 0 || loop_ == nullptr) {
    LogMessage("PulseAudio: unable to create a stream's main loop");
    return;
  }
  pa_mainloop_set_poll_func(loop_, PollFunction, this);
}

OwnLoop::~OwnLoop() {
  if (loop_ != nullptr) pa_mainloop_free(loop_);
  if (epoll_ >= 0) ::close(epoll_);
}

void OwnLoop::Watch(int extra) {
  if (epoll_ < 0 || extra < 0) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = extra;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, extra, &e);
}

void OwnLoop::Pump() {
  if (!Ok()) return;
  // A round that dispatched something may have queued more (a write queues
  // the sending of it): go round until nothing is left, a few times at most.
  for (int round = 0; round < 8; ++round) {
    if (Iterate(0) <= 0) break;
  }
}

int OwnLoop::Iterate(int waitMs) {
  if (!Ok()) return -1;
  waitMs_ = std::max(waitMs, 0);
  if (pa_mainloop_prepare(loop_, -1) < 0) return -1;
  if (pa_mainloop_poll(loop_) < 0) return -1;
  return pa_mainloop_dispatch(loop_);
}

int OwnLoop::PollFunction(pollfd* fds, unsigned long count, int timeout, void* userdata) {
  auto* self = static_cast<OwnLoop*>(userdata);
  self->Follow(fds, count);
  int wait = self->waitMs_;
  if (timeout >= 0) wait = std::min(wait, timeout);
  return ::poll(fds, count, wait);
}

void OwnLoop::Follow(const pollfd* fds, unsigned long count) {
  if (SameSet(followed_, fds, count)) return;
  for (const pollfd& old : followed_) {
    const bool kept = std::any_of(fds, fds + count, [&](const pollfd& p) {
      return p.fd == old.fd && EpollEvents(p.events) != 0;
    });
    if (!kept && EpollEvents(old.events) != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, old.fd, nullptr);
  }
  for (unsigned long i = 0; i < count; ++i) {
    const uint32_t events = EpollEvents(fds[i].events);
    if (events == 0) continue;  // a disabled watch must not report hang-ups
    epoll_event e{};
    e.events = events;
    e.data.fd = fds[i].fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fds[i].fd, &e) < 0 && errno == ENOENT)
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fds[i].fd, &e);
  }
  followed_.assign(fds, fds + count);
}

}  // namespace cp::pulse

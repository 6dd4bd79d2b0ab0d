#include "audio/pulse/pulse_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "runtime/log.h"

// The client library's event types are only declared by its headers; each
// main loop implementation defines its own.
struct pa_io_event {
  cp::pulse::OwnLoop* loop = nullptr;
  int fd = -1;
  pa_io_event_flags_t events = PA_IO_EVENT_NULL;
  bool watched = false;  // in the epoll set (the library reads it)
  bool dead = false;
  pa_io_event_cb_t callback = nullptr;
  void* userdata = nullptr;
  pa_io_event_destroy_cb_t destroy = nullptr;
};

struct pa_time_event {
  cp::pulse::OwnLoop* loop = nullptr;
  bool enabled = false;
  bool dead = false;
  cp::pulse::OwnLoop::Clock::time_point due{};
  timeval when{};  // as the library gave it, handed back to its callback
  pa_time_event_cb_t callback = nullptr;
  void* userdata = nullptr;
  pa_time_event_destroy_cb_t destroy = nullptr;
};

struct pa_defer_event {
  cp::pulse::OwnLoop* loop = nullptr;
  bool enabled = false;
  bool dead = false;
  pa_defer_event_cb_t callback = nullptr;
  void* userdata = nullptr;
  pa_defer_event_destroy_cb_t destroy = nullptr;
};

namespace cp::pulse {
namespace {

// The library marks a time on its monotonic clock with this bit of tv_usec;
// other times are wall-clock times.
constexpr suseconds_t kMonotonicMark = static_cast<suseconds_t>(1) << 30;

OwnLoop::Clock::time_point DueTime(const timeval& tv) {
  using std::chrono::microseconds;
  if ((tv.tv_usec & kMonotonicMark) != 0) {
    // The library's monotonic clock is CLOCK_MONOTONIC, as steady_clock is.
    const int64_t usec = static_cast<int64_t>(tv.tv_sec) * 1000000 + (tv.tv_usec & ~kMonotonicMark);
    return OwnLoop::Clock::time_point(microseconds(usec));
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  const int64_t ahead = (static_cast<int64_t>(tv.tv_sec) - now.tv_sec) * 1000000 +
                        (static_cast<int64_t>(tv.tv_usec) - now.tv_usec);
  return OwnLoop::Clock::now() + microseconds(ahead);
}

void SetWatch(pa_io_event* e) {
  const bool want = (e->events & PA_IO_EVENT_INPUT) != 0;
  if (want == e->watched) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = e;
  ::epoll_ctl(e->loop->Fd(), want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, e->fd, &ev);
  e->watched = want;
}

}  // namespace

// The main loop interface's functions, given access to the loop's lists.
struct LoopApi {
  static OwnLoop* Of(pa_mainloop_api* api) { return static_cast<OwnLoop*>(api->userdata); }

  static pa_io_event* IoNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                            pa_io_event_cb_t callback, void* userdata) {
    OwnLoop* loop = Of(api);
    auto e = std::make_unique<pa_io_event>();
    e->loop = loop;
    e->fd = fd;
    e->callback = callback;
    e->userdata = userdata;
    pa_io_event* raw = e.get();
    loop->ios_.push_back(std::move(e));
    IoEnable(raw, events);
    return raw;
  }
  static void IoEnable(pa_io_event* e, pa_io_event_flags_t events) {
    e->events = events;
    SetWatch(e);
  }
  static void IoFree(pa_io_event* e) {
    // Out of the set now: the library closes the descriptor next.
    e->events = PA_IO_EVENT_NULL;
    SetWatch(e);
    e->dead = true;
    e->loop->dirty_ = true;
  }
  static void IoSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t destroy) {
    e->destroy = destroy;
  }

  static pa_time_event* TimeNew(pa_mainloop_api* api, const timeval* tv,
                                pa_time_event_cb_t callback, void* userdata) {
    OwnLoop* loop = Of(api);
    auto e = std::make_unique<pa_time_event>();
    e->loop = loop;
    e->callback = callback;
    e->userdata = userdata;
    pa_time_event* raw = e.get();
    loop->timers_.push_back(std::move(e));
    TimeRestart(raw, tv);
    return raw;
  }
  static void TimeRestart(pa_time_event* e, const timeval* tv) {
    e->enabled = tv != nullptr;
    if (tv != nullptr) {
      e->when = *tv;
      e->due = DueTime(*tv);
    }
  }
  static void TimeFree(pa_time_event* e) {
    e->enabled = false;
    e->dead = true;
    e->loop->dirty_ = true;
  }
  static void TimeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t destroy) {
    e->destroy = destroy;
  }

  static pa_defer_event* DeferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                  void* userdata) {
    OwnLoop* loop = Of(api);
    auto e = std::make_unique<pa_defer_event>();
    e->loop = loop;
    e->enabled = true;
    e->callback = callback;
    e->userdata = userdata;
    pa_defer_event* raw = e.get();
    loop->defers_.push_back(std::move(e));
    return raw;
  }
  static void DeferEnable(pa_defer_event* e, int enable) { e->enabled = enable != 0; }
  static void DeferFree(pa_defer_event* e) {
    e->enabled = false;
    e->dead = true;
    e->loop->dirty_ = true;
  }
  static void DeferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t destroy) {
    e->destroy = destroy;
  }

  static void Quit(pa_mainloop_api*, int) {}
};

OwnLoop::OwnLoop() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) LogMessage("PulseAudio: unable to create a stream's main loop");
  api_.userdata = this;
  api_.io_new = LoopApi::IoNew;
  api_.io_enable = LoopApi::IoEnable;
  api_.io_free = LoopApi::IoFree;
  api_.io_set_destroy = LoopApi::IoSetDestroy;
  api_.time_new = LoopApi::TimeNew;
  api_.time_restart = LoopApi::TimeRestart;
  api_.time_free = LoopApi::TimeFree;
  api_.time_set_destroy = LoopApi::TimeSetDestroy;
  api_.defer_new = LoopApi::DeferNew;
  api_.defer_enable = LoopApi::DeferEnable;
  api_.defer_free = LoopApi::DeferFree;
  api_.defer_set_destroy = LoopApi::DeferSetDestroy;
  api_.quit = LoopApi::Quit;
}

OwnLoop::~OwnLoop() {
  // Whatever the library left behind (it frees its events when its objects
  // go, which happens before the loop goes).
  for (auto& e : ios_) e->dead = true;
  for (auto& e : timers_) e->dead = true;
  for (auto& e : defers_) e->dead = true;
  dirty_ = true;
  Reap();
  if (epoll_ >= 0) ::close(epoll_);
}

void OwnLoop::Watch(int extra) {
  if (epoll_ < 0 || extra < 0) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = nullptr;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, extra, &e);
}

void OwnLoop::Pump() {
  if (!Ok()) return;
  // A round's callbacks may queue more (a write queues its sending, a
  // message read may ask for an answer, a socket holds more messages than
  // one read takes): go round until nothing runs, within a bound; what is
  // left runs on the next call.
  // A round looks at the descriptors (a system call) first, and again only
  // while the last look found some (a socket may hold more than one read
  // takes); what a later round sends is answered after this call anyway.
  bool look = true;
  for (int round = 0; round < 64; ++round) {
    lookedReady_ = false;
    if (RunOnce(look) == 0) break;
    look = lookedReady_;
  }
}

int OwnLoop::RunOnce(bool look) {
  int ran = 0;
  // Descriptors with something to read (and hang-ups and errors on them).
  epoll_event ready[8];
  const int n = look ? ::epoll_wait(epoll_, ready, 8, 0) : 0;
  lookedReady_ = n > 0;
  for (int i = 0; i < n; ++i) {
    auto* e = static_cast<pa_io_event*>(ready[i].data.ptr);
    if (e == nullptr || e->dead || (e->events & PA_IO_EVENT_INPUT) == 0) continue;
    int flags = PA_IO_EVENT_INPUT;
    if ((ready[i].events & EPOLLHUP) != 0) flags |= PA_IO_EVENT_HANGUP;
    if ((ready[i].events & EPOLLERR) != 0) flags |= PA_IO_EVENT_ERROR;
    e->callback(&api_, e, e->fd, static_cast<pa_io_event_flags_t>(flags), e->userdata);
    ++ran;
  }
  // Descriptors waiting to write: taken as writable (indexes, as callbacks
  // may add events).
  for (size_t i = 0; i < ios_.size(); ++i) {
    pa_io_event* e = ios_[i].get();
    if (e->dead || (e->events & PA_IO_EVENT_OUTPUT) == 0) continue;
    e->callback(&api_, e, e->fd, PA_IO_EVENT_OUTPUT, e->userdata);
    ++ran;
  }
  // Due timers (each runs once; the library restarts it if it wants more).
  if (!timers_.empty()) {
    const auto now = Clock::now();
    for (size_t i = 0; i < timers_.size(); ++i) {
      pa_time_event* e = timers_[i].get();
      if (e->dead || !e->enabled || e->due > now) continue;
      e->enabled = false;
      const timeval when = e->when;
      e->callback(&api_, e, &when, e->userdata);
      ++ran;
    }
  }
  for (size_t i = 0; i < defers_.size(); ++i) {
    pa_defer_event* e = defers_[i].get();
    if (e->dead || !e->enabled) continue;
    e->callback(&api_, e, e->userdata);
    ++ran;
  }
  Reap();
  return ran;
}

void OwnLoop::Wait(int ms) {
  std::vector<pollfd> fds;
  bool now = false;
  for (const auto& e : ios_) {
    if (e->dead || e->events == PA_IO_EVENT_NULL) continue;
    short events = 0;
    if ((e->events & PA_IO_EVENT_INPUT) != 0) events |= POLLIN;
    if ((e->events & PA_IO_EVENT_OUTPUT) != 0) now = true;
    fds.push_back({e->fd, events, 0});
  }
  for (const auto& e : defers_)
    if (!e->dead && e->enabled) now = true;
  const auto clockNow = Clock::now();
  for (const auto& e : timers_) {
    if (e->dead || !e->enabled) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(e->due - clockNow).count();
    ms = static_cast<int>(std::clamp<int64_t>(left, 0, ms));
  }
  ::poll(fds.data(), fds.size(), now ? 0 : ms);
}

void OwnLoop::Reap() {
  if (!dirty_) return;
  dirty_ = false;
  // The destroy callbacks may free further events: collect first.
  std::vector<std::unique_ptr<pa_io_event>> ios;
  std::vector<std::unique_ptr<pa_time_event>> timers;
  std::vector<std::unique_ptr<pa_defer_event>> defers;
  const auto split = [](auto& list, auto& out) {
    auto keep =
        std::stable_partition(list.begin(), list.end(), [](const auto& e) { return !e->dead; });
    std::move(keep, list.end(), std::back_inserter(out));
    list.erase(keep, list.end());
  };
  split(ios_, ios);
  split(timers_, timers);
  split(defers_, defers);
  for (auto& e : ios)
    if (e->destroy != nullptr) e->destroy(&api_, e.get(), e->userdata);
  for (auto& e : timers)
    if (e->destroy != nullptr) e->destroy(&api_, e.get(), e->userdata);
  for (auto& e : defers)
    if (e->destroy != nullptr) e->destroy(&api_, e.get(), e->userdata);
  if (dirty_) Reap();
}

}  // namespace cp::pulse

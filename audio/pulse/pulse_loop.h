// A PulseAudio main loop that the thread owning a stream runs itself, with
// no thread of its own: each call of the stream runs whatever the server's
// connection has to do now (read the server's messages, send what was
// written) without blocking, and one descriptor polls readable whenever the
// connection has something to read, so the owner can wait for it together
// with its own sockets.
//
// It implements the client library's main loop interface directly over an
// epoll set: descriptors the library reads go into the set (whose descriptor
// is Fd()); descriptors it waits to write to are taken as writable on the
// next run (the library tries, and asks again if the socket was full), so
// room to write never wakes the owner; timers run on the owner's calls once
// they are due (the library's timers are timing updates and reply
// time-outs, which need no precision); deferred work runs at once.
//
// Not thread-safe: one thread runs the loop; any thread may poll Fd().
#pragma once

#include <pulse/mainloop-api.h>

#include <chrono>
#include <memory>
#include <vector>

namespace cp::pulse {

class OwnLoop {
 public:
  using Clock = std::chrono::steady_clock;

  OwnLoop();
  ~OwnLoop();
  OwnLoop(const OwnLoop&) = delete;
  OwnLoop& operator=(const OwnLoop&) = delete;

  bool Ok() const { return epoll_ >= 0; }
  pa_mainloop_api* Api() { return &api_; }
  // Polls readable while the loop has something to read (or `extra`, added
  // with Watch, is readable).
  int Fd() const { return epoll_; }
  void Watch(int extra);

  // Runs what is due now, without waiting.
  void Pump();
  // Runs the loop, waiting for the server, until `done()` or `deadline`;
  // returns done().
  template <class Done>
  bool RunUntil(Done done, Clock::time_point deadline) {
    for (;;) {
      Pump();
      if (done()) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return done();
      Wait(static_cast<int>(left.count()) + 1);
    }
  }

 private:
  // Blocks until a descriptor is ready (for what the library asked, writing
  // included) or a timer is due, at most `ms`.
  void Wait(int ms);
  // One round: ready descriptors (when `look`), due timers, deferred work;
  // the number of callbacks run.
  int RunOnce(bool look);
  void Reap();

  int epoll_ = -1;
  pa_mainloop_api api_{};
  // The library's events (defined in the implementation).
  std::vector<std::unique_ptr<pa_io_event>> ios_;
  std::vector<std::unique_ptr<pa_time_event>> timers_;
  std::vector<std::unique_ptr<pa_defer_event>> defers_;
  bool dirty_ = false;        // an event was freed: reap
  bool lookedReady_ = false;  // the last round's look found descriptors ready

  friend struct LoopApi;
};

}  // namespace cp::pulse

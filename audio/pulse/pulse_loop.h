// A PulseAudio main loop that the thread owning a stream runs itself, with
// no thread of its own: each call of the stream runs whatever the server's
// connection has to do now (read the server's messages, send what was
// written) without blocking, and one descriptor (an epoll set over the
// loop's descriptors) polls readable whenever the connection has something
// to read, so the owner can wait for it together with its own sockets.
//
// Time events of the client library (reply time-outs) run on the owner's
// next call, not on time: the owner's passes are frequent while it streams.
//
// Not thread-safe: one thread runs the loop; any thread may poll Fd().
#pragma once

#include <poll.h>
#include <pulse/mainloop.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <vector>

namespace cp::pulse {

class OwnLoop {
 public:
  OwnLoop();
  ~OwnLoop();
  OwnLoop(const OwnLoop&) = delete;
  OwnLoop& operator=(const OwnLoop&) = delete;

  // False when the loop or its descriptor could not be made.
  bool Ok() const { return loop_ != nullptr && epoll_ >= 0; }
  pa_mainloop_api* Api() const { return pa_mainloop_get_api(loop_); }
  // Polls readable while the loop has something to read (or `extra`, added
  // with Watch, is readable).
  int Fd() const { return epoll_; }
  void Watch(int extra);

  // Runs what is due now, without waiting.
  void Pump();
  // Runs the loop, waiting for the server, until `done()` or `deadline`;
  // returns done().
  template <class Done>
  bool RunUntil(Done done, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return done();
      Iterate(static_cast<int>(left.count()) + 1);
    }
  }

 private:
  static int PollFunction(pollfd* fds, unsigned long count, int timeout, void* userdata);
  // One prepare / poll / dispatch round, waiting at most `waitMs`; the
  // number of events dispatched (negative when the loop failed).
  int Iterate(int waitMs);
  // Makes the epoll set follow the loop's descriptors.
  void Follow(const pollfd* fds, unsigned long count);

  pa_mainloop* loop_ = nullptr;
  int epoll_ = -1;
  int waitMs_ = 0;
  std::vector<pollfd> followed_;
};

}  // namespace cp::pulse

// The core's audio worker: every operation on the session audio (start and
// restart, which talk to the sound server with time-outs, stop, talk,
// speaker, volume, counters) runs here, one after the other, so the
// front-end's thread never waits for the sound server. It also reports
// voice activity to the server as soon as the transmit engine signals a
// change.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "runtime/wake_event.h"

namespace cp {

class CSessionAudio;

class CAudioWorker {
 public:
  using Job = std::function<void(CSessionAudio&)>;

  // Starts the worker thread.
  explicit CAudioWorker(CSessionAudio& audio);
  // Runs what is queued, then ends the thread.
  ~CAudioWorker();
  CAudioWorker(const CAudioWorker&) = delete;
  CAudioWorker& operator=(const CAudioWorker&) = delete;

  // Queues `job`; it runs after every job queued before it.
  void Post(Job job);
  // Queues `job` and waits for its result (never call it from a job).
  template <typename R>
  R Call(std::function<R(CSessionAudio&)> job) {
    auto task = std::make_shared<std::packaged_task<R(CSessionAudio&)>>(std::move(job));
    std::future<R> result = task->get_future();
    Post([task](CSessionAudio& audio) { (*task)(audio); });
    return result.get();
  }

 private:
  void Run();

  CSessionAudio& audio_;
  std::mutex lock_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  WakeEvent wake_;
  std::thread thread_;
};

}  // namespace cp

#include "core/audio_worker.h"

#include <poll.h>

#include "session/audio/session_audio.h"

namespace cp {
namespace {

// Only a job or the transmit engine's voice-activity signal wakes the
// worker: a wake-up by time would cost processor time for nothing (each job
// batch ends with a look at voice activity, so an engine replaced by a
// restart is reported at once).
constexpr int kWaitForever = -1;

}  // namespace

CAudioWorker::CAudioWorker(CSessionAudio& audio) : audio_(audio) {
  thread_ = std::thread([this] { Run(); });
}

CAudioWorker::~CAudioWorker() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.Signal();
  thread_.join();
}

void CAudioWorker::Post(Job job) {
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.Signal();
}

void CAudioWorker::Run() {
  for (;;) {
    pollfd fds[2] = {{wake_.Fd(), POLLIN, 0}, {audio_.VoiceActivityHandle(), POLLIN, 0}};
    ::poll(fds, 2, kWaitForever);
    wake_.Reset();
    std::deque<Job> jobs;
    bool stop = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      jobs.swap(jobs_);
      stop = stop_;
    }
    for (Job& job : jobs) job(audio_);
    audio_.ReportVoiceActivity();
    if (stop) {
      std::lock_guard<std::mutex> g(lock_);
      if (jobs_.empty()) return;
    }
  }
}

}  // namespace cp

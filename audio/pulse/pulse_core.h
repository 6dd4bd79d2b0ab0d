// Internals shared by the PulseAudio sound system and its streams: the
// threaded main loop and its lock, the context, bounded waits for server
// answers, and the registry of playback streams that follow volume changes.
//
// Locking: everything that touches libpulse objects holds the main loop lock
// (MainloopLock). Callbacks run on the loop thread with that lock held, so
// they only record results and signal; waiting happens without the lock on a
// condition variable with a deadline, never with pa_threaded_mainloop_wait.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/pulse/pulse_sound_system.h"

namespace cp::pulse {

class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

using Deadline = std::chrono::steady_clock::time_point;
Deadline DeadlineAfter(int ms);

// A counter bumped by state callbacks; a waiter reads the epoch, checks the
// state under the main loop lock, then waits for the epoch to move.
class ChangeSignal {
 public:
  void Notify();
  uint64_t Epoch() const;
  // False when the deadline passed without a change.
  bool WaitChange(uint64_t epoch, Deadline deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  uint64_t epoch_ = 0;
};

// The completion of one server operation. Subclasses carry the answer, which
// the operation's callback fills in on the loop thread.
struct Completion {
  virtual ~Completion() = default;
  void Finish(bool cancelled);
  bool Wait(Deadline deadline);

  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool cancelled = false;
  // Filled by the callbacks (under the main loop lock, before Finish).
  bool ok = true;
  int error = 0;  // a PA_ERR_* code when !ok
};

// A success-callback operation (cork, set volume, subscribe, timing update).
void OnContextSuccess(pa_context* context, int success, void* userdata);
void OnStreamSuccess(pa_stream* stream, int success, void* userdata);

// Maps a PA_ERR_* code to a sound-system result.
int32_t FromPulseError(int error);

class PulseRenderStream;

struct Core {
  explicit Core(const PulseSoundSystem::Options& opts);
  ~Core();

  // Result when the context is not usable (call with the lock held).
  bool ContextReadyLocked() const;
  // Runs one operation: `start` is called with the lock held and returns the
  // pa_operation (nullptr on failure); then waits, without the lock, for the
  // operation to finish, be cancelled (the server went away) or time out.
  template <class Start>
  int32_t Run(Completion& completion, Start start);
  // Rejects calls from the loop thread, which would wait for themselves.
  bool OnLoopThread() const;

  int32_t Connect();

  PulseSoundSystem::Options options;
  pa_threaded_mainloop* loop = nullptr;
  bool loopStarted = false;
  std::mutex connectMutex;

  // Guarded by the main loop lock.
  pa_context* context = nullptr;
  bool announcedReady = false;
  ISoundDeviceListener* listener = nullptr;
  std::map<uint32_t, PulseRenderStream*> renderStreams;  // by sink input index
  // What the device list shows of each sink and source (by facility and
  // index): whether it is listed at all (its active port is not unplugged)
  // and its friendly name. A change of either is announced like a device
  // coming or going.
  struct EndpointState {
    bool available = true;
    std::string description;
  };
  std::map<std::pair<unsigned, uint32_t>, EndpointState> endpointStates;
  // The server's default sink and source as last read; a change is
  // announced as the arrival of the new default.
  std::string defaultSink;
  std::string defaultSource;

  ChangeSignal contextChanged;
};

// Lets `completion` finish when `op` is done or cancelled (lock held).
void WatchOperationLocked(pa_operation* op, Completion& completion);
// Waits for a watched operation, cancels it on time-out and releases it.
int32_t AwaitOperation(Core& core, Completion& completion, pa_operation* op);

template <class Start>
int32_t Core::Run(Completion& completion, Start start) {
  if (OnLoopThread()) return kSoundErrorFail;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(loop);
    if (!ContextReadyLocked()) return kSoundErrorServiceNotRunning;
    op = start(context);
    if (op == nullptr) return FromPulseError(pa_context_errno(context));
    WatchOperationLocked(op, completion);
  }
  return AwaitOperation(*this, completion, op);
}

}  // namespace cp::pulse

// Worker-thread base with a cooperative stop.
//
// A derived class supplies Thread(), which polls IsStopRequested(). The
// thread object may delete itself when its body returns (SetAutoDelete).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace cp {

inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityTimeCritical = 15;

class CThread {
 public:
  explicit CThread(const std::string& description = {});
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the body on a new thread; false (and logged) when already running
  // or the thread could not be started.
  bool Start();
  // Requests a stop and blocks until the body has returned (no time limit;
  // a warning is logged every 250 ms of waiting).
  void StopAndWait();
  bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  // Sets the priority of the calling thread (call it from the body).
  // kThreadPriorityTimeCritical asks the scheduler for real-time round-robin;
  // where that is not allowed the failure is logged once per process.
  void SetPriority(int priority);
  void SetAutoDelete(bool autoDelete = true) { autoDelete_.store(autoDelete); }
  const std::string& Description() const { return description_; }

 protected:
  virtual void Thread() = 0;

 private:
  static void Procedure(CThread* self);

  std::atomic<bool> stopRequested_{false};
  std::string description_;
  std::atomic<bool> running_{false};
  std::atomic<bool> autoDelete_{false};
  std::atomic<uint32_t> id_{0};
};

// Longest of 10 measured 1 ms sleeps, in whole milliseconds.
int MeasureSleepGranularity();

// Records the requested timer period (0 releases it) and logs the measured
// granularity before and after, as the system would on a settable timer.
void SetSystemTimerResolution(uint16_t periodMs);
uint16_t GetSystemTimerResolution();

// Processor load of the system and of this process, whole percent, each the
// average of the last (at most) 5 measurements; measured at most every 500 ms.
class CpuUsageSampler {
 public:
  static CpuUsageSampler& Instance();
  void Sample(int& systemLoad, int& processLoad);

  // Reads system (idle, total) and process (total) times in clock ticks;
  // replaceable for tests. Returns false when the system times are unavailable.
  struct Times {
    uint64_t idle = 0;
    uint64_t kernel = 0;  // includes idle, as on the reference platform
    uint64_t user = 0;
    uint64_t processKernel = 0;
    uint64_t processUser = 0;
  };
  using TimeSource = bool (*)(Times&);
  using TickSource = uint32_t (*)();
  CpuUsageSampler(TimeSource times, TickSource ticks);

 private:
  TimeSource times_;
  TickSource ticks_;
  std::atomic<int> lockFlag_{0};
  Times previous_{};
  int systemRing_[5] = {};
  int processRing_[5] = {};
  int valid_ = 0;
  int position_ = 0;
  uint32_t lastTick_ = 0;
  int lastSystem_ = 0;
  int lastProcess_ = 0;
  bool measuredOnce_ = false;
};

bool ReadProcCpuTimes(CpuUsageSampler::Times& t);

}  // namespace cp

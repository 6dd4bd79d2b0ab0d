#include "runtime/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {
namespace {
std::atomic<uint32_t> g_nextThreadId{1};
std::atomic<bool> g_priorityErrorLogged{false};
std::atomic<uint16_t> g_timerPeriod{0};
std::mutex g_timerMutex;
}  // namespace

CThread::CThread(const std::string& description) : description_(Utf8Cut(description, 100)) {}

CThread::~CThread() = default;

void CThread::Procedure(CThread* self) {
  // The description names the thread in ps, top and debuggers (15 bytes at most).
  if (!self->description_.empty()) {
    ::pthread_setname_np(::pthread_self(), Utf8Cut(self->description_, 15).c_str());
  }
  self->Thread();
  // Read before clearing the running flag: after that the owner may delete us.
  const bool autoDelete = self->autoDelete_.load();
  if (autoDelete) {
    self->running_.store(false, std::memory_order_release);
    delete self;
    return;
  }
  self->running_.store(false, std::memory_order_release);
}

bool CThread::Start() {
  if (running_.load(std::memory_order_acquire)) {
    LogMessage("***ERROR*** Attempt to start a thread that is already running ... Handle: 0x%04x",
               id_.load());
    return false;
  }
  id_.store(g_nextThreadId.fetch_add(1));
  running_.store(true, std::memory_order_release);
  try {
    std::thread(&CThread::Procedure, this).detach();
  } catch (const std::system_error& e) {
    running_.store(false, std::memory_order_release);
    if (!description_.empty()) {
      LogMessage("***ERROR*** Failed to start thread ... Description: %s, Error Code: %d",
                 description_.c_str(), e.code().value());
    } else {
      LogMessage("***ERROR*** Failed to start thread ... Error Code: %d", e.code().value());
    }
    return false;
  }
  return true;
}

void CThread::StopAndWait() {
  stopRequested_.store(true, std::memory_order_release);
  int count = 0;
  while (running_.load(std::memory_order_acquire)) {
    SleepMs(1);
    if (count > 0 && count % 250 == 0) {
      if (!description_.empty()) {
        LogMessage(
            "***WARNING*** Waiting for thread to stop ... Description: %s, Elapsed Time: %dms",
            description_.c_str(), count);
      } else {
        LogMessage(
            "***WARNING*** Waiting for thread to stop ... Handle: 0x%04x, Elapsed Time: %dms",
            id_.load(), count);
      }
    }
    ++count;
  }
  stopRequested_.store(false, std::memory_order_release);
}

void CThread::SetPriority(int priority) {
  int rc = 0;
  if (priority >= kThreadPriorityTimeCritical) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_RR);
    rc = pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
    if (rc != 0) {
      // Not allowed to run real-time: at least ask for the highest nice level.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
    }
  } else {
    sched_param sp{};
    sp.sched_priority = 0;
    rc = pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
  }
  if (rc != 0 && !g_priorityErrorLogged.exchange(true)) {
    LogMessage("***ERROR*** Failed to set Thread Priority Level!");
  }
}

int MeasureSleepGranularity() {
  int longest = 0;
  for (int i = 0; i < 10; ++i) {
    const uint64_t before = MonotonicMicros();
    SleepMs(1);
    const uint64_t diff = MonotonicMicros() - before;
    const auto micros = static_cast<uint16_t>(diff > 0xFFFF ? 0xFFFF : diff);
    const int ms = (micros + 500) / 1000;
    if (ms > longest) longest = ms;
  }
  return longest;
}

// Linux timers are fine-grained without a global request, so the period is
// recorded and the measured sleep granularity logged, as the callers expect.
void SetSystemTimerResolution(uint16_t period) {
  std::lock_guard<std::mutex> lock(g_timerMutex);
  const uint16_t current = g_timerPeriod.load();
  if (period == current) return;
  if (current != 0) {
    const int before = MeasureSleepGranularity();
    SleepMs(100);
    const int after = MeasureSleepGranularity();
    LogMessage(
        "***NOTICE*** Global System Timer Resolution restored after change to %d ms! ... Time "
        "before: %d ms, Time after: %d ms",
        current, before, after);
    g_timerPeriod.store(0);
  }
  if (period == 0) return;
  const int before = MeasureSleepGranularity();
  // The minimum period the system offers is 1 ms.
  const uint16_t effective = period < 1 ? 1 : period;
  SleepMs(100);
  const int after = MeasureSleepGranularity();
  g_timerPeriod.store(effective);
  LogMessage(
      "***NOTICE*** Global System Timer Resolution set to %d ms! ... Time before: %d ms, Time "
      "after: %d ms",
      effective, before, after);
}

uint16_t GetSystemTimerResolution() {
  return g_timerPeriod.load();
}

// ---------------------------------------------------------------------------
// Processor load

bool ReadProcCpuTimes(CpuUsageSampler::Times& t) {
  t = {};
  FILE* f = std::fopen("/proc/stat", "re");
  if (!f) return false;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                     steal = 0;
  const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system,
                            &idle, &iowait, &irq, &softirq, &steal);
  std::fclose(f);
  if (n < 4) return false;
  t.idle = idle + iowait;
  t.kernel = system + irq + softirq + steal + t.idle;  // kernel time includes idle time
  t.user = user + nice;
  tms pt{};
  if (times(&pt) != static_cast<clock_t>(-1)) {
    t.processKernel = static_cast<uint64_t>(pt.tms_stime);
    t.processUser = static_cast<uint64_t>(pt.tms_utime);
  }
  return true;
}

namespace {
uint32_t SystemTicks() {
  return SystemClock::Instance().NowMs();
}
}  // namespace

CpuUsageSampler& CpuUsageSampler::Instance() {
  static CpuUsageSampler sampler(&ReadProcCpuTimes, &SystemTicks);
  return sampler;
}

CpuUsageSampler::CpuUsageSampler(TimeSource times, TickSource ticks)
    : times_(times), ticks_(ticks), lastTick_(ticks()) {}

void CpuUsageSampler::Sample(int& systemLoad, int& processLoad) {
  auto lock = [this] {
    int expected = 0;
    while (!lockFlag_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      expected = 0;
      std::this_thread::yield();
    }
  };
  auto unlock = [this] { lockFlag_.store(0, std::memory_order_release); };

  lock();
  systemLoad = lastSystem_;
  processLoad = lastProcess_;
  const uint32_t now = ticks_();
  const bool recent = measuredOnce_ && ((now - lastTick_) & 0x7FFFFFFF) <= 500;
  unlock();
  if (recent) return;

  Times t{};
  if (!times_ || !times_(t)) t = {};

  lock();
  const uint64_t total = (t.kernel + t.user) - (previous_.kernel + previous_.user);
  int sys = 0, proc = 0;
  if (total != 0) {
    sys = static_cast<int>((total - (t.idle - previous_.idle)) * 100 / total);
    proc = static_cast<int>(
        ((t.processKernel + t.processUser) - (previous_.processKernel + previous_.processUser)) *
        100 / total);
  }
  previous_ = t;
  systemRing_[position_] = sys;
  processRing_[position_] = proc;
  position_ = (position_ + 1) % 5;
  if (valid_ < 5) ++valid_;
  int sumS = 0, sumP = 0;
  for (int i = 0; i < valid_; ++i) {
    sumS += systemRing_[i];
    sumP += processRing_[i];
  }
  lastSystem_ = sumS / valid_;
  lastProcess_ = sumP / valid_;
  systemLoad = lastSystem_;
  processLoad = lastProcess_;
  lastTick_ = ticks_();
  measuredOnce_ = true;
  unlock();
}

}  // namespace cp

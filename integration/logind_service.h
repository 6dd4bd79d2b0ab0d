// CLogindService: the computer's power through the login manager's
// published interface (org.freedesktop.login1.Manager on the system bus):
// PowerOff(interactive), a "shutdown" delay inhibitor taken with Inhibit,
// and its PrepareForShutdown signal.
//
// One thread of its own runs a GLib main context with the bus connection;
// every call is made there, asynchronously, so the caller never waits for
// the bus. The signal's handler runs on that thread. Without a bus or a
// login manager each operation is skipped with a log line.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/system_power.h"

namespace cp {

class CLogindService final : public ISystemPowerService {
 public:
  // `busAddress`: a D-Bus address; empty means the system bus
  // (DBUS_SYSTEM_BUS_ADDRESS, else the system's own socket).
  explicit CLogindService(std::string busAddress = {});
  // Waits (at most kFinishLimitMs) for a power-off that is still being
  // authorised, then releases the inhibitor and closes the connection.
  ~CLogindService() override;
  CLogindService(const CLogindService&) = delete;
  CLogindService& operator=(const CLogindService&) = delete;

  // An authorisation dialog may be open while the program ends.
  static constexpr int kFinishLimitMs = 30000;

  void SetShutdownHandler(ShutdownHandler handler) override;
  void PowerOff() override;
  void TakeDelayInhibitor(const std::string& who, const std::string& why) override;
  void ReleaseDelayInhibitor() override;

  // Connected to a bus (set once the service thread has tried).
  bool Connected() const { return connected_.load(std::memory_order_acquire); }
  // A delay inhibitor is held now.
  bool HoldsInhibitor() const { return inhibitorFd_.load(std::memory_order_acquire) >= 0; }

 private:
  struct Loop;
  // Runs `task` on the service thread, in the order posted.
  void Post(std::function<void(Loop&)> task);
  void Run();
  void Connect(Loop& loop);
  void Inhibit(Loop& loop);
  void Signal(bool starting);

  std::string address_;
  Loop* loop_ = nullptr;  // owned; lives until the thread has ended
  std::mutex handlerMutex_;
  ShutdownHandler handler_;
  std::atomic<bool> connected_{false};
  std::atomic<int> inhibitorFd_{-1};
  std::thread thread_;
};

}  // namespace cp

// The login dialog's half of the login-then-panel cycle, without a toolkit:
// the automatic login at the first dialog, the 100 ms check whether a login
// is due, the automatic-login timer (5, 10, 15 s, then every 30 s) while
// logged out or failed, and the login itself on a worker thread so that the
// owner's loop is never held. It also reports each change of the session's
// state once, and holds the parameterless panel commands that arrive while
// a login runs until it ends.
//
// Everything runs on the owner's thread except the login worker, which only
// runs CServerSession::Login and then sets two atomics and wakes the owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/auto_login_timer.h"
#include "core/core_events.h"
#include "runtime/clock.h"

namespace cp {

class CServerSession;
class CSettingsStore;

class CLoginCycle {
 public:
  struct Hooks {
    // An event for the front-end.
    std::function<void(CoreEvent)> publish;
    // Wakes the owner's loop (any thread).
    std::function<void()> wake;
  };
  CLoginCycle(CServerSession& session, CSettingsStore& store, const IClock& clock,
              bool automaticLogin, Hooks hooks);
  // Ends a running login (see Abort).
  ~CLoginCycle();
  CLoginCycle(const CLoginCycle&) = delete;
  CLoginCycle& operator=(const CLoginCycle&) = delete;

  // A login dialog opened; the first one logs in at once when automatic
  // login is on.
  void OpenDialog(bool first);
  // The dialog's timers, while it is open.
  void Timers();
  void SetAutomaticLogin(bool on) { automaticLogin_ = on; }
  bool Running() const { return thread_.joinable(); }
  // The worker has finished its login (read before the owner drains the
  // events of the attempt, so they are all handled before its outcome).
  bool Ended() const { return Running() && done_.load(std::memory_order_acquire); }
  // Joins the finished worker, emits what was held and tells whether the
  // login succeeded.
  bool Finish();
  // Ends a running login without waiting for its time-outs (`abortPrompt`
  // lets a question that waits for the owner go first).
  void Abort(const std::function<void()>& abortPrompt);
  // Holds a parameterless panel command while a login runs: true when held
  // (emitted once when the attempt ends).
  bool Hold(uint32_t command);
  // Emits the session's state when it changed since the last report.
  void ReportState();

 private:
  void Attempt();

  CServerSession& session_;
  CSettingsStore& store_;
  const IClock& clock_;
  bool automaticLogin_;
  Hooks hooks_;
  std::unique_ptr<CLoopTimer> loginDue_;
  std::unique_ptr<CAutoLoginTimer> autoLogin_;
  bool noServerReported_ = false;
  bool aborted_ = false;
  std::thread thread_;
  int32_t stateBeforeLogin_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> succeeded_{false};
  std::set<uint32_t> held_;
  int32_t reportedState_ = -1;
  std::string reportedError_;
};

}  // namespace cp

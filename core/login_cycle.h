// The login dialog's half of the login-then-panel cycle, without a toolkit:
// the automatic login at the first dialog, the 100 ms check whether a login
// is due, the automatic-login timer (5, 10, 15 s, then every 30 s) while
// logged out or failed, and the login itself on a worker thread so that the
// owner's loop is never held. It also reports each change of the session's
// state once, and holds the parameterless panel commands that arrive while
// a login runs until it ends.
//
// Everything runs on the owner's thread except the login worker, which only
// proves the domain account (with "UseDomainAuthentication"), runs
// CServerSession::Login and then sets its atomics and wakes the owner.
//
// A failed domain authentication fails the login with its own text and ends
// automatic login: the automatic-login timer requests no further login until
// an attempt the operator asked for (LOGIN) gets past the proof, "Login
// Automatically" is set again or a new dialog opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
class IDomainAuthenticator;

inline constexpr const char* kDomainAuthenticationFailedText =
    "Failed to validate the login using Domain Authentication!";

// The login name and password the operator typed into the login dialog: one
// heap block, shared by the dialog's request and the login worker, whose
// password is wiped when the last of them lets go of it.
struct TypedCredentials {
  std::string name;
  std::string password;
  TypedCredentials() = default;
  ~TypedCredentials();
  TypedCredentials(const TypedCredentials&) = delete;
  TypedCredentials& operator=(const TypedCredentials&) = delete;
};

class CLoginCycle {
 public:
  struct Hooks {
    // An event for the front-end.
    std::function<void(CoreEvent)> publish;
    // Wakes the owner's loop (any thread).
    std::function<void()> wake;
  };
  // `domain`: proves the account of domain logins (nullptr: they fail).
  CLoginCycle(CServerSession& session, CSettingsStore& store, const IClock& clock,
              bool automaticLogin, Hooks hooks, IDomainAuthenticator* domain = nullptr);
  // Ends a running login (see Abort).
  ~CLoginCycle();
  CLoginCycle(const CLoginCycle&) = delete;
  CLoginCycle& operator=(const CLoginCycle&) = delete;

  // A login dialog opened; the first one logs in at once when automatic
  // login is on.
  void OpenDialog(bool first);
  // The dialog's timers, while it is open.
  void Timers();
  // Setting it (again) also ends a stop of automatic login.
  void SetAutomaticLogin(bool on) {
    automaticLogin_ = on;
    if (on) autoLoginStopped_ = false;
  }
  // The logins of this dialog use `typed` instead of the stored credentials;
  // they are stored ("UserName", "Password") only once the server accepted
  // them. A new dialog forgets them.
  void UseTypedCredentials(std::shared_ptr<const TypedCredentials> typed) {
    typed_ = std::move(typed);
  }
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
  // On the login worker: the domain account, or nullopt (the login failed).
  std::optional<std::string> DomainAccount();

  CServerSession& session_;
  CSettingsStore& store_;
  const IClock& clock_;
  bool automaticLogin_;
  Hooks hooks_;
  IDomainAuthenticator* domain_;
  std::unique_ptr<CLoopTimer> loginDue_;
  std::unique_ptr<CAutoLoginTimer> autoLogin_;
  bool noServerReported_ = false;
  bool aborted_ = false;
  std::thread thread_;
  int32_t stateBeforeLogin_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> succeeded_{false};
  // Set by the worker when the domain step failed; read once it is done.
  std::atomic<bool> domainFailed_{false};
  // Set before a running worker is joined: it starts no Login after the
  // domain step.
  std::atomic<bool> stopWorker_{false};
  bool autoLoginStopped_ = false;
  // The dialog's typed credentials, and those of the login running now.
  std::shared_ptr<const TypedCredentials> typed_;
  std::shared_ptr<const TypedCredentials> attemptTyped_;
  std::set<uint32_t> held_;
  int32_t reportedState_ = -1;
  std::string reportedError_;
};

}  // namespace cp

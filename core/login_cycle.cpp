#include "core/login_cycle.h"

#include <utility>

#include "config/secret_wipe.h"
#include "config/settings_store.h"
#include "session/server_session.h"

namespace cp {
namespace {

// How often the dialog checks whether a login is due.
constexpr uint32_t kDialogTickMs = 100;

CoreEvent Event(CoreEventBody body) {
  return CoreEvent{0, std::move(body)};
}

}  // namespace

CLoginCycle::CLoginCycle(CServerSession& session, CSettingsStore& store, const IClock& clock,
                         bool automaticLogin, Hooks hooks)
    : session_(session),
      store_(store),
      clock_(clock),
      automaticLogin_(automaticLogin),
      hooks_(std::move(hooks)) {}

CLoginCycle::~CLoginCycle() {
  Abort({});
}

void CLoginCycle::OpenDialog(bool first) {
  loginDue_ = std::make_unique<CLoopTimer>(clock_, kDialogTickMs);
  autoLogin_ = std::make_unique<CAutoLoginTimer>(clock_);
  hooks_.publish(Event(ev::LoginDialogOpened{}));
  if (first && automaticLogin_) Attempt();
}

void CLoginCycle::Timers() {
  if (Running() || !loginDue_) return;  // the dialog's timers wait while Login runs
  if (loginDue_->Due() && session_.IsLoginDue()) Attempt();
  if (!Running() && automaticLogin_ && autoLogin_->Poll(session_.State())) {
    session_.RequestLogin();
  }
}

void CLoginCycle::Attempt() {
  if (Running() || aborted_) return;
  if (store_.GetServerIPAddress().empty()) {
    if (!noServerReported_) {
      hooks_.publish(Event(ev::LoginStatus{"no server configured (ServerIPAddress is empty)"}));
    }
    noServerReported_ = true;
    return;
  }
  if (store_.GetUseDomainAuthentication()) {
    // No domain controller to prove the logged-on user to on this platform.
    session_.MarkLoginFailed("Failed to validate the login using Domain Authentication!");
    hooks_.publish(
        Event(ev::LoginStatus{"Failed to validate the login using Domain Authentication!"}));
    return;
  }
  const std::string name = store_.GetUserName(kCredentialChars);
  if (name.empty()) {
    hooks_.publish(Event(ev::LoginStatus{"Login Name required."}));
    return;
  }
  // The password lives in one heap buffer that the worker wipes when Login
  // returns: only the pointer moves, so no moved-from copy stays behind.
  auto password = std::make_unique<std::string>();
  {
    std::string read = store_.GetPassword(kCredentialChars);
    password->assign(read);
    WipeString(read);
  }
  hooks_.publish(Event(ev::LoginStatus{"Attempting to connect to Stavrel..."}));
  stateBeforeLogin_ = session_.State();
  reportedState_ = kSessionConnecting;
  reportedError_.clear();
  hooks_.publish(Event(ev::SessionState{kSessionConnecting, {}}));
  done_.store(false, std::memory_order_release);
  thread_ = std::thread([this, name, password = std::move(password)] {
    const bool ok = session_.Login(name, *password);
    WipeString(*password);
    succeeded_.store(ok, std::memory_order_release);
    done_.store(true, std::memory_order_release);
    hooks_.wake();
  });
}

bool CLoginCycle::Finish() {
  thread_.join();
  for (uint32_t command : held_) hooks_.publish(EventFromPanelCommand(command, 0));
  held_.clear();
  ReportState();
  return succeeded_.load(std::memory_order_acquire) && !aborted_;
}

void CLoginCycle::Abort(const std::function<void()>& abortPrompt) {
  aborted_ = true;
  if (thread_.joinable()) {
    session_.AbortLogin();
    if (abortPrompt) abortPrompt();
    thread_.join();
    done_.store(false);
  }
  held_.clear();
}

bool CLoginCycle::Hold(uint32_t command) {
  if (!Running()) return false;
  held_.insert(command);
  return true;
}

void CLoginCycle::ReportState() {
  const int32_t state = session_.State();
  // The attempt was reported as connecting when it began; until the login
  // worker's Login has got that far the session still shows the old state.
  if (Running() && state == stateBeforeLogin_) return;
  const std::string error = state == kSessionFailed || state == kSessionLoginRequested
                                ? session_.ErrorText()
                                : std::string();
  if (state == reportedState_ && error == reportedError_) return;
  reportedState_ = state;
  reportedError_ = error;
  hooks_.publish(Event(ev::SessionState{state, error}));
}

}  // namespace cp

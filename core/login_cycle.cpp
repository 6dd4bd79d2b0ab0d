#include "core/login_cycle.h"

#include <utility>

#include "config/secret_wipe.h"
#include "config/settings_store.h"
#include "core/domain_authenticator.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "session/server_session.h"

namespace cp {
namespace {

// How often the dialog checks whether a login is due.
constexpr uint32_t kDialogTickMs = 100;

CoreEvent Event(CoreEventBody body) {
  return CoreEvent{0, std::move(body)};
}

}  // namespace

TypedCredentials::~TypedCredentials() {
  WipeString(password);
}

CLoginCycle::CLoginCycle(CServerSession& session, CSettingsStore& store, const IClock& clock,
                         bool automaticLogin, Hooks hooks, IDomainAuthenticator* domain)
    : session_(session),
      store_(store),
      clock_(clock),
      automaticLogin_(automaticLogin),
      hooks_(std::move(hooks)),
      domain_(domain) {}

CLoginCycle::~CLoginCycle() {
  Abort({});
}

void CLoginCycle::OpenDialog(bool first) {
  typed_.reset();
  loginDue_ = std::make_unique<CLoopTimer>(clock_, kDialogTickMs);
  autoLogin_ = std::make_unique<CAutoLoginTimer>(clock_);
  autoLoginStopped_ = false;
  hooks_.publish(Event(ev::LoginDialogOpened{}));
  if (first && automaticLogin_) Attempt();
}

void CLoginCycle::Timers() {
  if (Running() || !loginDue_) return;  // the dialog's timers wait while Login runs
  if (loginDue_->Due() && session_.IsLoginDue()) Attempt();
  if (!Running() && automaticLogin_ && !autoLoginStopped_ && autoLogin_->Poll(session_.State())) {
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
  // With domain authentication the worker proves the account first: it is
  // both login name and password (the session enciphers the password).
  const bool domain = store_.GetUseDomainAuthentication();
  std::string name;
  auto password = std::make_unique<std::string>();
  // What the operator typed goes to this dialog's logins, and is stored
  // only once one of them succeeds (Finish).
  attemptTyped_ = domain ? nullptr : typed_;
  if (!domain) {
    name = attemptTyped_ ? attemptTyped_->name : store_.GetUserName(kCredentialChars);
    if (name.empty()) {
      hooks_.publish(Event(ev::LoginStatus{"Login Name required."}));
      return;
    }
  }
  if (attemptTyped_) {
    password->assign(attemptTyped_->password);
  } else if (!domain) {
    // The password lives in one heap buffer that the worker wipes when Login
    // returns: only the pointer moves, so no moved-from copy stays behind.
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
  domainFailed_.store(false, std::memory_order_relaxed);
  stopWorker_.store(false, std::memory_order_relaxed);
  thread_ = std::thread([this, domain, name, password = std::move(password)]() mutable {
    bool ok = false;
    if (domain) {
      if (std::optional<std::string> account = DomainAccount()) {
        name = *account;
        password->assign(*account);
      } else {
        domainFailed_.store(true, std::memory_order_relaxed);
      }
    }
    if (!domainFailed_.load(std::memory_order_relaxed) &&
        !stopWorker_.load(std::memory_order_acquire)) {
      ok = session_.Login(name, *password);
    }
    WipeString(*password);
    succeeded_.store(ok, std::memory_order_release);
    done_.store(true, std::memory_order_release);
    hooks_.wake();
  });
}

std::optional<std::string> CLoginCycle::DomainAccount() {
  std::optional<std::string> account;
  if (domain_ != nullptr) {
    account = domain_->AccountName();
  } else {
    LogMessage("Domain authentication is not available in this program");
  }
  if (account) {
    // The login name field holds 20 characters.
    account = Utf8Cut(*account, kCredentialChars);
    LogMessage("Domain authentication: logging in as '%s'", account->c_str());
    return account;
  }
  LogMessage("ERROR: %s", kDomainAuthenticationFailedText);
  session_.MarkLoginFailed(kDomainAuthenticationFailedText);
  return std::nullopt;
}

bool CLoginCycle::Finish() {
  thread_.join();
  // Nothing more happens after a failed proof: no automatic retry until an
  // attempt the operator asked for gets past it.
  autoLoginStopped_ = domainFailed_.load(std::memory_order_relaxed);
  if (autoLoginStopped_) hooks_.publish(Event(ev::LoginStatus{kDomainAuthenticationFailedText}));
  for (uint32_t command : held_) hooks_.publish(EventFromPanelCommand(command, 0));
  held_.clear();
  ReportState();
  const bool ok = succeeded_.load(std::memory_order_acquire) && !aborted_;
  if (ok && attemptTyped_) {
    // What the server accepted becomes the stored login.
    store_.SetUserName(attemptTyped_->name);
    store_.SetPassword(attemptTyped_->password);
    if (typed_ == attemptTyped_) typed_.reset();
  }
  attemptTyped_.reset();
  return ok;
}

void CLoginCycle::Abort(const std::function<void()>& abortPrompt) {
  aborted_ = true;
  stopWorker_.store(true, std::memory_order_release);
  if (thread_.joinable()) {
    session_.AbortLogin();
    if (abortPrompt) abortPrompt();
    thread_.join();
    done_.store(false);
  }
  attemptTyped_.reset();
  typed_.reset();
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

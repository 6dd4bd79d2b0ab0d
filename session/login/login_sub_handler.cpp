#include "session/login/login_sub_handler.h"

#include <algorithm>
#include <ctime>

#include "config/secret_wipe.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/thread.h"
#include "session/connection/connection_handler.h"
#include "session/login/client_statistics.h"
#include "session/login/login_messages.h"
#include "session/login/login_session.h"
#include "session/protocol/message_ids.h"
#include "session/update/update_sub_handler.h"

namespace cp {

CServerConnectionLoginSubHandler::CServerConnectionLoginSubHandler(CConnectionHandler& handler,
                                                                   ILoginSession& session)
    : handler_(handler), session_(session), statistics_(session.Clock()) {}

CServerConnectionLoginSubHandler::~CServerConnectionLoginSubHandler() {
  StopAudioPathTest();
  WipeString(password_);
  WipeBytes(request_, sizeof(request_));
}

void CServerConnectionLoginSubHandler::SetCredentials(std::string_view loginName,
                                                      std::string_view password) {
  std::lock_guard<std::mutex> g(credentialsLock_);
  loginName_ = Utf8Cut(loginName, kLoginTextChars);
  // Assigned in place: no temporary holds the password.
  WipeString(password_);
  password_.assign(password.substr(0, Utf8PrefixBytes(password, kLoginTextChars)));
}

void CServerConnectionLoginSubHandler::ForgetPassword() {
  std::lock_guard<std::mutex> g(credentialsLock_);
  WipeString(password_);
  WipeBytes(request_, sizeof(request_));
}

std::string CServerConnectionLoginSubHandler::LoginName() const {
  std::lock_guard<std::mutex> g(credentialsLock_);
  return loginName_;
}

void CServerConnectionLoginSubHandler::ClearFlags() {
  StopAudioPathTest();
  loginFinished_.store(false, std::memory_order_release);
  audioPathReady_.store(false, std::memory_order_release);
  statisticsEnabled_.store(false, std::memory_order_release);
  statistics_.Set(0);  // the first report of the next session goes out at once
}

void CServerConnectionLoginSubHandler::OnPoll() {
  switch (handler_.State()) {
    case kHandlerStateLogin:
      SendLoginRequest();
      break;
    case kHandlerStateTestAudio:
      TestAudioPath();
      break;
    case kHandlerStateLoggedIn:
      if (!IsStatisticsEnabled()) break;
      handler_.SetState(kHandlerStateStatistics);
      [[fallthrough]];
    case kHandlerStateStatistics:
      SendStatistics();
      break;
    default:
      break;  // 10: waiting for the response
  }
}

void CServerConnectionLoginSubHandler::SendLoginRequest() {
  std::string name;
  std::string password;
  WipeOnExit wipePassword(password);
  {
    std::lock_guard<std::mutex> g(credentialsLock_);
    name = loginName_;
    password = password_;
  }
  uint8_t passwordField[kPasswordFieldBytes];
  session_.BuildPasswordField(password, handler_.LocalPort(), passwordField);
  // The queue refers to request_ rather than copying it into a block it
  // frees unwiped; request_ is read by this thread when it drains the queue
  // and wiped once the server has answered (or the handler goes).
  BuildLoginRequest(request_, session_.LoginClientType(), name, passwordField,
                    static_cast<int64_t>(std::time(nullptr)));
  WipeBytes(passwordField, sizeof(passwordField));
  const bool queued =
      handler_.CurrentQueue().PushReference(LOGIN_REQUEST, 0, request_, sizeof(request_));
  // A refused push is tried again on the next pass.
  if (queued) handler_.SetState(kHandlerStateAwaitResponse);
}

void CServerConnectionLoginSubHandler::TestAudioPath() {
  if (!pathTest_.joinable()) {
    pathCancel_.store(false, std::memory_order_release);
    pathDone_.store(false, std::memory_order_release);
    pathPassed_.store(false, std::memory_order_release);
    pathTest_ = std::thread([this] {
      pathPassed_.store(session_.EstablishAudioPath(pathCancel_), std::memory_order_release);
      pathDone_.store(true, std::memory_order_release);
    });
    return;
  }
  if (!pathDone_.load(std::memory_order_acquire)) return;  // later passes look again
  pathTest_.join();
  if (pathPassed_.load(std::memory_order_acquire)) {
    audioPathReady_.store(true, std::memory_order_release);
    handler_.SetState(kHandlerStateLoggedIn);
    handler_.SwitchQueue(session_.SessionQueue());
  } else {
    audioPathReady_.store(false, std::memory_order_release);
    handler_.RequestClose();
  }
  loginFinished_.store(true, std::memory_order_release);
}

void CServerConnectionLoginSubHandler::StopAudioPathTest() {
  if (!pathTest_.joinable()) return;
  pathCancel_.store(true, std::memory_order_release);
  pathTest_.join();
}

void CServerConnectionLoginSubHandler::SendStatistics() {
  if (!statistics_.Expired()) return;
  int systemLoad = 0;
  int processLoad = 0;
  CpuUsageSampler::Instance().Sample(systemLoad, processLoad);
  const auto report =
      BuildClientStatistics(session_.ReadVoiceStatistics(), systemLoad, processLoad);
  handler_.CurrentQueue().PushCopy(CLIENT_STATISTICS, 0, report.data(), report.size());
  statistics_.Set(kStatisticsIntervalMs);
}

void CServerConnectionLoginSubHandler::OnLoginResponse(std::span<const uint8_t> payload) {
  if (handler_.State() != kHandlerStateAwaitResponse) {
    LogError(ConnectionLogTag, "[%s] ***WARNING*** LOGIN_RESPONSE ignored outside of login",
             handler_.PeerText().c_str());
    return;
  }
  const auto response = ParseLoginResponse(payload);
  if (!response) {
    LogError(ConnectionLogTag, "[%s] ***ERROR*** LOGIN_RESPONSE too short (Size: %d)",
             handler_.PeerText().c_str(), static_cast<int>(payload.size()));
    return;
  }
  session_.StoreLoginResponse(*response);
  std::lock_guard<std::mutex> g(credentialsLock_);
  session_.StoreLoginCredentials(loginName_, password_);
  // The request has been sent (it was answered) and the credentials are
  // kept in the settings: nothing here needs the password any more.
  WipeString(password_);
  WipeBytes(request_, sizeof(request_));
}

void CServerConnectionLoginSubHandler::OnLoginComplete() {
  if (handler_.State() != kHandlerStateAwaitResponse) {
    LogError(ConnectionLogTag, "[%s] ***WARNING*** LOGIN_COMPLETE ignored outside of login",
             handler_.PeerText().c_str());
    return;
  }
  handler_.SetState(kHandlerStateTestAudio);
}

void CServerConnectionLoginSubHandler::OnLoginRejected(std::span<const uint8_t> payload) {
  ForgetPassword();
  const char* text = LoginRejectionText(payload);
  session_.SetErrorText(text);
  LogMessage("%s", text);
  handler_.RequestClose();
}

}  // namespace cp

#include "session/server_session.h"

#include <arpa/inet.h>

#include <cstring>

#include "config/secret_wipe.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "session/connection/connection_thread.h"
#include "session/login/audio_path.h"

namespace cp {
namespace {

constexpr size_t kAddressTextChars = 50;
constexpr const char* kTextLocalAddressInvalid = "Local IP address invalid!";
constexpr const char* kTextHostNotResolved = "Stavrel Host Name could not be resolved!";
constexpr const char* kTextUnableToConnect = "Unable to connect to Stavrel!";
constexpr const char* kTextNotCompatible = "Software version is not compatible with Server!";
constexpr const char* kTextNoAudioPath = "Unable to establish return audio path!";

}  // namespace

CServerSession::CServerSession(ISessionSettings& settings, IServerRecords& records,
                               const IClock& clock)
    : settings_(settings),
      records_(records),
      clock_(clock),
      retryStopwatch_(clock),
      serverVersionWord_(PackVersionWord(UnknownServerVersion())),
      handler_(*this) {}

CServerSession::~CServerSession() {
  // The connection thread uses the handler and the sockets until it has
  // detached; it must be gone before they are.
  handler_.CloseAndWait();
  if (voiceSocket_.IsOpen()) voiceSocket_.Close();
  if (controlSocket_.IsOpen()) controlSocket_.Close();
}

void CServerSession::SetPanelModel(uint8_t model, bool isHardwarePanel) {
  panelModel_.store(model);
  hardwarePanel_.store(isHardwarePanel);
}

void CServerSession::SetDomainPasswordKey(const DomainPasswordKey& key) {
  std::lock_guard<std::mutex> g(textLock_);
  domainKey_ = key;
}

bool CServerSession::PostPanelCommand(uint32_t command, uint32_t parameter) {
  IPanelCommandSink* window = panelWindow_.load();
  if (window == nullptr) return false;
  window->PostPanelCommand(command, parameter);
  return true;
}

void CServerSession::RequestLogin() {
  const int32_t s = State();
  // A running attempt or a live session is not disturbed.
  if (s == kSessionConnecting || s == kSessionLoggedIn) return;
  state_.store(kSessionLoginRequested);
}

bool CServerSession::IsLoginDue() const {
  if (configurationDialogOpen_.load()) return false;
  if (State() != kSessionLoginRequested) return false;
  if (RetriesLeft() <= 0) return true;
  std::lock_guard<std::mutex> g(textLock_);
  return retryStopwatch_.Expired();
}

void CServerSession::AbortLogin() {
  loginAborted_.store(true, std::memory_order_release);
  handler_.RequestClose();
}

std::string CServerSession::ErrorText() const {
  std::lock_guard<std::mutex> g(textLock_);
  return errorText_;
}

void CServerSession::SetErrorText(std::string_view text) {
  std::lock_guard<std::mutex> g(textLock_);
  errorText_ = text;
}

std::string CServerSession::ClientName() const {
  std::lock_guard<std::mutex> g(textLock_);
  return clientName_;
}

std::string CServerSession::SecondClientText() const {
  std::lock_guard<std::mutex> g(textLock_);
  return secondClientText_;
}

std::string CServerSession::LoginName() const {
  std::lock_guard<std::mutex> g(textLock_);
  return loginName_;
}

void CServerSession::SetLoginName(std::string_view name) {
  std::lock_guard<std::mutex> g(textLock_);
  loginName_ = Utf8Cut(name, kLoginTextChars);
}

VersionRecord CServerSession::ServerVersion() const {
  return UnpackVersionWord(serverVersionWord_.load(std::memory_order_acquire));
}

void CServerSession::SetServerVersion(const VersionRecord& version) {
  serverVersionWord_.store(PackVersionWord(version), std::memory_order_release);
}

void CServerSession::SetSendAudioReport(uint32_t received, uint32_t lost) {
  sendAudioReceived_.store(received);
  sendAudioLost_.store(lost);
}

// ---------------------------------------------------------------------------
// Login and logout (user-interface thread)

template <typename Done>
bool CServerSession::WaitForLogin(Stopwatch& limit, Done done) {
  while (handler_.IsConnected() && !done()) {
    if (IsLoginAborted() || limit.Expired()) return done();
    SleepMs(1);
  }
  return done();
}

bool CServerSession::Login(std::string_view loginName, std::string_view password) {
  // The sockets of an earlier connection are reused only once its thread is gone.
  handler_.CloseAndWait();
  state_.store(kSessionConnecting);
  clientNumber_.store(kNoClientNumber);
  SetLoginName(loginName);
  SetErrorText({});

  if (IsLoginAborted() || !ConnectToServer()) {
    if (IsLoginAborted()) SetErrorText(kTextUnableToConnect);
    FailConnect();
    return false;
  }
  handler_.Login().SetCredentials(loginName, password);
  if (!StartConnectionThread(handler_, controlConnection_, clock_)) {
    controlSocket_.Close();
    SetErrorText(kTextUnableToConnect);
    state_.store(kSessionFailed);
    return false;
  }
  // Kept for a login that is connected but never completed.
  const int32_t retriesBefore = retriesLeft_.exchange(0);

  Stopwatch limit(clock_);
  limit.Set(loginLimitMs_.load());
  IUpdateSubHandler& update = handler_.Update();
  if (!WaitForLogin(limit, [&update] { return update.IsDecided(); })) {
    if (handler_.IsConnected() && !IsLoginAborted()) {
      retriesLeft_.store(retriesBefore);
      FailLogin(kTextLoginTimedOut);
      return false;
    }
    // The connection ended before the server answered the compatibility check.
    FailLogin(kTextUnableToConnect);
    return false;
  }
  if (update.IsUpdateAvailable()) {
    IUpdateUi* ui = updateUi_.load();
    if (ui == nullptr) {
      update.StartDownload(handler_, false);
    } else if (ui->RunUpdateDialog(update)) {
      ui->RequestQuit();
      return false;
    }
    limit.Set(loginLimitMs_.load());  // the dialog's time does not count
  }
  if (!update.IsCompatible()) {
    SetErrorText(kTextNotCompatible);
    state_.store(kSessionFailed);
    return false;
  }

  CServerConnectionLoginSubHandler& login = handler_.Login();
  if (!WaitForLogin(limit, [&login] { return login.IsLoginFinished(); }) &&
      handler_.IsConnected() && !IsLoginAborted()) {
    retriesLeft_.store(retriesBefore);
    FailLogin(kTextLoginTimedOut);
    return false;
  }
  if (login.IsLoginFinished() && login.IsAudioPathReady() && !IsLoginAborted()) {
    SetErrorText({});
    state_.store(kSessionLoggedIn);
    return true;
  }
  if (ErrorText().empty()) SetErrorText(kTextUnableToConnect);
  state_.store(kSessionFailed);
  return false;
}

void CServerSession::MarkLoginFailed(std::string_view text) {
  SetErrorText(text);
  state_.store(kSessionFailed);
}

void CServerSession::FailLogin(const char* text) {
  handler_.CloseAndWait();
  SetErrorText(text);
  FailConnect();
}

void CServerSession::FailConnect() {
  LogMessage("ERROR: %s", ErrorText().c_str());
  state_.store(kSessionFailed);
  const int32_t retries = RetriesLeft();
  if (retries > 0) {
    state_.store(kSessionLoginRequested);
    retriesLeft_.store(retries - 1);
  }
  std::lock_guard<std::mutex> g(textLock_);
  retryStopwatch_.Set(kLoginRetryPauseMs);
}

bool CServerSession::ConnectToServer() {
  const std::string server = Utf8Cut(settings_.ServerIpAddress(), kAddressTextChars);
  std::string client = Utf8Cut(settings_.ClientIpAddress(), kAddressTextChars);
  if (!IsLocalAddress(client)) {
    char found[kAddressTextChars + 1] = {};
    if (!FindUsableLocalAddress(found, sizeof(found))) {
      settings_.SetClientIpAddress({});
      SetErrorText(kTextLocalAddressInvalid);
      return false;
    }
    client = found;
    settings_.SetClientIpAddress(client);
  }
  char resolved[kAddressTextChars + 1] = {};
  if (ResolveServerAddress(server.c_str(), resolved, sizeof(resolved)) != 0) {
    SetErrorText(kTextHostNotResolved);
    return false;
  }
  if (controlSocket_.IsOpen()) controlSocket_.Close();
  if (controlSocket_.ConnectTcp(client.c_str(), 0, resolved, settings_.DataIpPort()) == 0) {
    onPrimaryServer_.store(true);
    return true;
  }
  const uint32_t secondary = settings_.GetSecondaryServerAddressIPv4();
  if (secondary != 0) {
    const uint32_t local = Ipv4FromText(client.c_str());
    if (controlSocket_.ConnectTcpNumeric(local == 0xFFFFFFFFu ? 0 : local, 0, ntohl(secondary),
                                         settings_.SecondaryServerIpPort()) == 0) {
      onPrimaryServer_.store(false);
      return true;
    }
  }
  SetErrorText(kTextUnableToConnect);
  return false;
}

bool CServerSession::CheckConnection() {
  if (State() != kSessionLoggedIn) return false;
  if (handler_.IsConnected()) return true;
  Logout();
  state_.store(kSessionLoginRequested);
  retriesLeft_.store(kReconnectRetries);
  return false;
}

void CServerSession::Logout() {
  if (State() != kSessionLoggedIn) return;
  if (ISessionAudio* audio = audio_.load()) audio->StopAudioCaptureAndPlayback();
  handler_.CloseAndWait();
  if (voiceSocket_.IsOpen()) voiceSocket_.Close();
  state_.store(kSessionLoggedOut);
  clientNumber_.store(kNoClientNumber);
}

// ---------------------------------------------------------------------------
// Login steps (connection thread)

uint8_t CServerSession::LoginClientType() const {
  return cp::LoginClientType(panelModel_.load(), hardwarePanel_.load(), ServerVersion());
}

void CServerSession::BuildPasswordField(std::string_view password, uint16_t localPort,
                                        std::span<uint8_t, kPasswordFieldBytes> out) const {
  uint8_t buffer[kPasswordBufferBytes];
  EncodePasswordBuffer(password, buffer);
  if (settings_.UseDomainAuthentication()) {
    DomainPasswordKey key;
    {
      std::lock_guard<std::mutex> g(textLock_);
      key = domainKey_;
    }
    EncryptDomainPassword(buffer, localPort, key, out);
    key.fill(0);
  } else {
    std::memcpy(out.data(), buffer, out.size());
  }
  std::memset(buffer, 0, sizeof(buffer));
}

void CServerSession::StoreLoginResponse(const LoginResponse& response) {
  clientNumber_.store(response.clientNumber);
  serverVersionWord_.store(response.serverVersionWord, std::memory_order_release);
  // The server counts this panel's voice packets afresh for each login.
  SetSendAudioReport(0, 0);
  std::lock_guard<std::mutex> g(textLock_);
  clientName_ = response.clientName;
  secondClientText_ = response.secondClientText;
}

void CServerSession::StoreLoginCredentials(std::string_view loginName, std::string_view password) {
  std::string secret(password);
  settings_.StoreCredentials(std::string(loginName), secret);
  WipeString(secret);
}

bool CServerSession::EstablishAudioPath(const std::atomic<bool>& cancel) {
  AudioPathTarget target;
  target.localAddress = Utf8Cut(settings_.ClientIpAddress(), kAddressTextChars);
  target.remoteAddress = Ipv4ToText(handler_.PeerAddress());
  target.remotePort = records_.ServerAudioPort(IsOnPrimaryServer());
  target.clientNumber = ClientNumber();
  target.loginName = LoginName();
  if (RunAudioPathTest(voiceSocket_, target, clock_, &cancel)) return true;
  if (voiceSocket_.IsOpen()) voiceSocket_.Close();
  SetErrorText(kTextNoAudioPath);
  LogMessage("{%s}: %s", target.loginName.c_str(), kTextNoAudioPath);
  clientNumber_.store(kNoClientNumber);
  return false;
}

VoiceStatistics CServerSession::ReadVoiceStatistics() {
  ISessionAudio* audio = audio_.load();
  return audio ? audio->ReadVoiceStatistics() : VoiceStatistics{};
}

}  // namespace cp

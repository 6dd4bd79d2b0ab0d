// The panel's one session with the server: connecting (primary server
// first, then the secondary), the login on the connection thread, logout,
// the watch for a lost connection and the automatic re-connection.
//
// Logout, CheckConnection and IsLoginDue run on the owner's thread. Login
// blocks its caller, so the owner runs it on a worker of its own and keeps
// its own thread free; AbortLogin (any thread) ends a running Login early.
// The login steps run on the connection thread and meet Login through
// atomic flags.
//
// A login that was connected but not completed within kLoginCompletionLimitMs
// (the server keeps the line alive but never decides the compatibility check
// or never finishes the login) fails with kTextLoginTimedOut, and the retry
// rules of a failed connect apply. Time spent in the update dialog does not
// count.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/ip_socket.h"
#include "runtime/stopwatch.h"
#include "session/connection/connection_socket.h"
#include "session/connection/server_connection_handler.h"
#include "session/dispatch/session_hooks.h"
#include "session/dispatch/session_selector_sets.h"
#include "session/login/client_statistics.h"
#include "session/login/login_cipher.h"
#include "session/login/login_messages.h"
#include "session/login/login_session.h"
#include "session/protocol/message_queue.h"
#include "session/protocol/version.h"
#include "session/session_settings.h"

namespace cp {

enum SessionState : int32_t {
  kSessionInitial = 0,
  kSessionLoggedOut = 1,
  kSessionLoginRequested = 2,  // also: re-connection pending
  kSessionConnecting = 3,
  kSessionLoggedIn = 4,
  kSessionFailed = 5,
};

inline constexpr uint32_t kLoginRetryPauseMs = 5000;
inline constexpr int32_t kReconnectRetries = 2;
inline constexpr uint16_t kNoClientNumber = 0xFFFF;
inline constexpr uint32_t kLoginCompletionLimitMs = 20000;
inline constexpr const char* kTextLoginTimedOut = "The Stavrel did not complete the login in time!";

class CServerSession final : public ILoginSession {
 public:
  CServerSession(ISessionSettings& settings, IServerRecords& records,
                 const IClock& clock = SystemClock::Instance());
  ~CServerSession() override;
  CServerSession(const CServerSession&) = delete;
  CServerSession& operator=(const CServerSession&) = delete;

  // Parts the application plugs in (all optional; set them before Login).
  void SetAudio(ISessionAudio* audio) { audio_.store(audio); }
  void SetUpdateUi(IUpdateUi* ui) { updateUi_.store(ui); }
  void SetUpdateSubHandler(IUpdateSubHandler* update) { handler_.SetUpdateSubHandler(update); }
  void SetMessageDispatcher(IServerMessageDispatcher* d) { handler_.SetMessageDispatcher(d); }
  // The client type of a hardware panel model (else the desktop type is sent).
  void SetPanelModel(uint8_t model, bool isHardwarePanel);
  // Replaces the built-in key of the domain password cipher.
  void SetDomainPasswordKey(const DomainPasswordKey& key);

  // The main panel window (or none): panel commands are posted to it.
  void SetPanelWindow(IPanelCommandSink* window) { panelWindow_.store(window); }
  // Posts a command to the registered window; false when none is registered.
  bool PostPanelCommand(uint32_t command, uint32_t parameter);

  void RequestLogin();
  void SetConfigurationDialogOpen(bool open) { configurationDialogOpen_.store(open); }
  bool IsConfigurationDialogOpen() const { return configurationDialogOpen_.load(); }
  bool IsLoginDue() const;
  bool Login(std::string_view loginName, std::string_view password);
  // Ends a running Login (and makes every later one fail at once): used when
  // the application ends. Any thread.
  void AbortLogin();
  bool IsLoginAborted() const { return loginAborted_.load(std::memory_order_acquire); }
  // The limit of a connected login (kLoginCompletionLimitMs unless changed).
  void SetLoginCompletionLimit(uint32_t ms) { loginLimitMs_.store(ms); }
  bool CheckConnection();
  // A login that could not even be attempted (the front-end's checks before
  // Login failed): the error text and state 5, without retries.
  void MarkLoginFailed(std::string_view text);
  void Logout();
  void EnableStatistics() { handler_.Login().EnableStatistics(); }

  int32_t State() const { return state_.load(std::memory_order_acquire); }
  int32_t RetriesLeft() const { return retriesLeft_.load(std::memory_order_acquire); }
  std::string ErrorText() const;
  uint16_t ClientNumber() const { return clientNumber_.load(std::memory_order_acquire); }
  std::string ClientName() const;
  std::string SecondClientText() const;
  std::string LoginName() const;
  bool IsOnPrimaryServer() const { return onPrimaryServer_.load(std::memory_order_acquire); }
  VersionRecord ServerVersion() const;
  void SetServerVersion(const VersionRecord& version);
  // The server's counts of this panel's voice packets (received, lost).
  void SetSendAudioReport(uint32_t received, uint32_t lost);
  uint32_t SendAudioPacketsReceived() const { return sendAudioReceived_.load(); }
  uint32_t SendAudioPacketsLost() const { return sendAudioLost_.load(); }

  // Restore sets and party-line membership kept for the main panel.
  CSessionSelectorSets& SelectorSets() { return selectorSets_; }
  CServerConnectionHandler& Handler() { return handler_; }
  CIpSocket& VoiceSocket() { return voiceSocket_; }
  ISessionSettings& Settings() { return settings_; }
  const IClock& Clock() const override { return clock_; }
  MessageQueue& SessionQueue() override { return sessionQueue_; }

  // Used by the login steps on the connection thread.
  uint8_t LoginClientType() const override;
  void BuildPasswordField(std::string_view password, uint16_t localPort,
                          std::span<uint8_t, kPasswordFieldBytes> out) const override;
  void StoreLoginResponse(const LoginResponse& response) override;
  void StoreLoginCredentials(std::string_view loginName, std::string_view password) override;
  void SetErrorText(std::string_view text) override;
  // The voice path test of the login (handler state 11).
  bool EstablishAudioPath(const std::atomic<bool>& cancel) override;
  VoiceStatistics ReadVoiceStatistics() override;

 private:
  bool ConnectToServer();
  void FailConnect();
  void FailLogin(const char* text);
  // Waits (1 ms steps) while connected until `done` holds, the limit has run
  // out or the login was aborted; true when `done` held.
  template <typename Done>
  bool WaitForLogin(Stopwatch& limit, Done done);
  void SetLoginName(std::string_view name);

  ISessionSettings& settings_;
  IServerRecords& records_;
  const IClock& clock_;
  std::atomic<ISessionAudio*> audio_{nullptr};
  std::atomic<IUpdateUi*> updateUi_{nullptr};
  std::atomic<IPanelCommandSink*> panelWindow_{nullptr};

  std::atomic<int32_t> state_{kSessionInitial};
  std::atomic<int32_t> retriesLeft_{0};
  Stopwatch retryStopwatch_;  // under textLock_ (Login may run on a worker)
  std::atomic<bool> loginAborted_{false};
  std::atomic<uint32_t> loginLimitMs_{kLoginCompletionLimitMs};
  std::atomic<bool> configurationDialogOpen_{false};
  std::atomic<uint16_t> clientNumber_{kNoClientNumber};
  std::atomic<bool> onPrimaryServer_{true};
  std::atomic<uint32_t> serverVersionWord_;
  std::atomic<uint32_t> sendAudioReceived_{0};
  std::atomic<uint32_t> sendAudioLost_{0};
  std::atomic<uint8_t> panelModel_{kDesktopPanelClientType};
  std::atomic<bool> hardwarePanel_{false};

  mutable std::mutex textLock_;
  std::string errorText_;
  std::string clientName_;
  std::string secondClientText_;
  std::string loginName_;
  DomainPasswordKey domainKey_ = kDefaultDomainPasswordKey;

  CIpSocket controlSocket_;
  CIpSocketConnection controlConnection_{controlSocket_};
  CIpSocket voiceSocket_;
  MessageQueue sessionQueue_;
  CSessionSelectorSets selectorSets_;
  CServerConnectionHandler handler_;
};

}  // namespace cp

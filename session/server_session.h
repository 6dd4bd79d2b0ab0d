// The panel's one session with the server: connecting (primary server
// first, then the secondary), the login on the connection thread, logout,
// the watch for a lost connection and the automatic re-connection.
//
// Login, Logout, CheckConnection and IsLoginDue run on the user-interface
// thread; the login steps run on the connection thread and meet them through
// atomic flags.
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
#include "session/login/client_statistics.h"
#include "session/connection/connection_socket.h"
#include "session/login/login_cipher.h"
#include "session/login/login_messages.h"
#include "session/protocol/message_queue.h"
#include "session/connection/server_connection_handler.h"
#include "session/dispatch/session_hooks.h"
#include "session/dispatch/session_selector_sets.h"
#include "session/session_settings.h"
#include "session/protocol/version.h"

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

class CServerSession {
 public:
  CServerSession(ISessionSettings& settings, IServerRecords& records,
                 const IClock& clock = SystemClock::Instance());
  ~CServerSession();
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
  bool IsLoginDue() const;
  bool Login(std::string_view loginName, std::string_view password);
  bool CheckConnection();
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

  MessageQueue& SessionQueue() { return sessionQueue_; }
  // Restore sets and party-line membership kept for the main panel.
  CSessionSelectorSets& SelectorSets() { return selectorSets_; }
  CServerConnectionHandler& Handler() { return handler_; }
  CIpSocket& VoiceSocket() { return voiceSocket_; }
  ISessionSettings& Settings() { return settings_; }
  const IClock& Clock() const { return clock_; }

  // Used by the login steps on the connection thread.
  uint8_t LoginClientType() const;
  void BuildPasswordField(std::string_view password, uint16_t localPort,
                          std::span<uint8_t, kPasswordFieldBytes> out) const;
  void StoreLoginResponse(const LoginResponse& response);
  void SetErrorText(std::string_view text);
  // The voice path test of the login (handler state 11).
  bool EstablishAudioPath();
  VoiceStatistics ReadVoiceStatistics();

 private:
  bool ConnectToServer();
  void FailConnect();
  void SetLoginName(std::string_view name);

  ISessionSettings& settings_;
  IServerRecords& records_;
  const IClock& clock_;
  std::atomic<ISessionAudio*> audio_{nullptr};
  std::atomic<IUpdateUi*> updateUi_{nullptr};
  std::atomic<IPanelCommandSink*> panelWindow_{nullptr};

  std::atomic<int32_t> state_{kSessionInitial};
  std::atomic<int32_t> retriesLeft_{0};
  Stopwatch retryStopwatch_;  // user-interface thread only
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

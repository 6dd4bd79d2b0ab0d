// The login steps of a control connection (handler states 9 to 13) and the
// login messages the dispatch hands over.
//
//   9  push LOGIN_REQUEST                    -> 10
//   10 wait; LOGIN_COMPLETE                   -> 11
//   11 test the audio path; passed: switch to the session queue -> 12
//                           failed: close the connection
//      The test (up to 3 x 2000 ms) runs on a worker of its own: the
//      connection thread goes on reading, answering and sending keep-alives
//      meanwhile, so the link survives a test that needs its third try.
//   12 statistics enabled                     -> 13
//   13 CLIENT_STATISTICS once a second
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/stopwatch.h"
#include "session/login/login_messages.h"

namespace cp {

class CConnectionHandler;
class ILoginSession;

inline constexpr int32_t kHandlerStateAwaitResponse = 10;
inline constexpr int32_t kHandlerStateTestAudio = 11;
inline constexpr int32_t kHandlerStateLoggedIn = 12;
inline constexpr int32_t kHandlerStateStatistics = 13;
inline constexpr uint32_t kStatisticsIntervalMs = 1000;

class CServerConnectionLoginSubHandler {
 public:
  CServerConnectionLoginSubHandler(CConnectionHandler& handler, ILoginSession& session);
  ~CServerConnectionLoginSubHandler();
  CServerConnectionLoginSubHandler(const CServerConnectionLoginSubHandler&) = delete;
  CServerConnectionLoginSubHandler& operator=(const CServerConnectionLoginSubHandler&) = delete;

  // Name and password of the next login, each cut to 20 characters. The
  // password (and the request that carries it) is wiped once the server
  // has answered the login.
  void SetCredentials(std::string_view loginName, std::string_view password);
  std::string LoginName() const;
  // Wipes the password and the login request (connection thread, or once
  // it has ended); SetCredentials gives the next login its password again.
  void ForgetPassword();

  // One step with the handler state in 9 to 13 (connection thread).
  void OnPoll();

  // Login messages (connection thread).
  void OnLoginResponse(std::span<const uint8_t> payload);
  void OnLoginComplete();
  void OnLoginRejected(std::span<const uint8_t> payload);

  bool IsLoginFinished() const { return loginFinished_.load(std::memory_order_acquire); }
  bool IsAudioPathReady() const { return audioPathReady_.load(std::memory_order_acquire); }
  bool IsStatisticsEnabled() const { return statisticsEnabled_.load(std::memory_order_acquire); }
  void EnableStatistics() { statisticsEnabled_.store(true, std::memory_order_release); }
  // Clears login finished, audio path ready and statistics enabled; a voice
  // path test still running is cancelled and waited for.
  void ClearFlags();

 private:
  void SendLoginRequest();
  void TestAudioPath();
  void StopAudioPathTest();
  void SendStatistics();

  CConnectionHandler& handler_;
  ILoginSession& session_;
  mutable std::mutex credentialsLock_;
  std::string loginName_;
  std::string password_;
  // The login request the queue refers to until it is sent (connection thread).
  uint8_t request_[kLoginRequestBytes] = {};
  std::atomic<bool> loginFinished_{false};
  std::atomic<bool> audioPathReady_{false};
  std::atomic<bool> statisticsEnabled_{false};
  Stopwatch statistics_;  // connection thread only
  // The running voice path test (started and joined on the connection thread).
  std::thread pathTest_;
  std::atomic<bool> pathCancel_{false};
  std::atomic<bool> pathDone_{false};
  std::atomic<bool> pathPassed_{false};
};

}  // namespace cp

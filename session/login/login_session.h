// What the login steps of a control connection need of the session that
// owns them: the client type and password field of the request, a place for
// the response and the credentials, the error text, the voice path test, the
// voice counters of the statistics report and the queue the requests of the
// user interface flow through once login is complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/clock.h"
#include "session/login/client_statistics.h"
#include "session/login/login_cipher.h"
#include "session/login/login_messages.h"

namespace cp {

class MessageQueue;

class ILoginSession {
 public:
  virtual ~ILoginSession() = default;
  virtual const IClock& Clock() const = 0;
  virtual uint8_t LoginClientType() const = 0;
  virtual void BuildPasswordField(std::string_view password, uint16_t localPort,
                                  std::span<uint8_t, kPasswordFieldBytes> out) const = 0;
  // LOGIN_RESPONSE accepted: client number, server version and client texts.
  virtual void StoreLoginResponse(const LoginResponse& response) = 0;
  // Keeps the credentials of an accepted login ("UserName", "Password").
  virtual void StoreLoginCredentials(std::string_view loginName, std::string_view password) = 0;
  virtual void SetErrorText(std::string_view text) = 0;
  // The voice path test (handler state 11). It runs on a worker of its own,
  // never on the connection thread; `cancel` ends it early (false).
  virtual bool EstablishAudioPath(const std::atomic<bool>& cancel) = 0;
  // Once a second on the connection thread while statistics are reported.
  virtual VoiceStatistics ReadVoiceStatistics() = 0;
  virtual MessageQueue& SessionQueue() = 0;
};

}  // namespace cp

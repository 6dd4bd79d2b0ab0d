// What the server message dispatch needs of the session it runs in and of
// the settings store. The application wires CSessionDispatchContext (over
// CServerSession) and the settings adapter; tests may supply their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "session/protocol/version.h"

namespace cp {

class IDispatchContext {
 public:
  virtual ~IDispatchContext() = default;
  // "[%s]" of log lines: the peer of the control connection.
  virtual std::string PeerText() const = 0;
  // "{%s}" of log lines: the login name of the current login.
  virtual std::string LoginName() const = 0;
  // The login has finished (commands "posted after login" may go out).
  virtual bool IsLoginFinished() const = 0;
  // The server has answered this connection's login request with its
  // LOGIN_RESPONSE: from then on it may send the records that change where
  // the panel connects and with which credentials.
  virtual bool IsLoginAccepted() const = 0;
  // The voice path is up: the session is established.
  virtual bool IsAudioPathReady() const = 0;
  // This panel's number in the server's client table (0xFFFF before login).
  virtual uint16_t ClientNumber() const = 0;
  virtual VersionRecord ServerVersion() const = 0;
  virtual void SetSendAudioReport(uint32_t received, uint32_t lost) = 0;
  // Posts to the registered panel window; false when none is registered.
  virtual bool PostPanelCommand(uint32_t command, uint32_t parameter) = 0;
  // Ends the control connection (the session re-connects).
  virtual void RequestClose() = 0;
  // LOGIN_RESPONSE, LOGIN_COMPLETE and LOGIN_REJECTED; false for other identifiers.
  virtual bool DispatchLoginMessage(uint16_t identifier, std::span<const uint8_t> payload) = 0;
};

// Settings the dispatch writes (and reads) on the connection thread.
class IDispatchSettings {
 public:
  virtual ~IDispatchSettings() = default;
  // "ServerIPAddress" as an IPv4 address in network byte order; 0 when it is
  // not a dotted address.
  virtual uint32_t GetServerAddressIPv4() = 0;
  virtual void SetServerAddressIPv4(uint32_t addressNetworkOrder) = 0;
  virtual void SetDataIpPort(uint16_t port) = 0;
  // "SecondaryServerIpAddress"; 0 stores an empty text (no secondary server).
  virtual void SetSecondaryServerAddressIPv4(uint32_t addressNetworkOrder) = 0;
  virtual void SetSecondaryServerIpPort(uint16_t port) = 0;
  // Stores "UserName" and "Password" through a settings instance made for
  // this purpose.
  virtual void StoreServerCredentials(const std::string& userName, const std::string& password) = 0;
};

}  // namespace cp

// Delivery of every server message above the update range (identifiers 10
// and up). The full dispatch plugs in through IServerMessageDispatcher;
// CLoginMessageDispatcher handles only the login messages and logs the rest.
#pragma once

#include <cstdint>
#include <span>

namespace cp {

class CConnectionHandler;
class CServerConnectionLoginSubHandler;

class IServerMessageDispatcher {
 public:
  virtual ~IServerMessageDispatcher() = default;
  // Runs on the connection thread; `payload` is valid during the call only.
  virtual void DispatchServerMessage(uint16_t identifier, uint16_t parameter,
                                     std::span<const uint8_t> payload) = 0;
};

// Hands LOGIN_RESPONSE, LOGIN_COMPLETE and LOGIN_REJECTED to the login
// sub-handler; a full dispatch does the same for these three.
bool DispatchLoginMessage(CServerConnectionLoginSubHandler& login, uint16_t identifier,
                          std::span<const uint8_t> payload);

class CLoginMessageDispatcher final : public IServerMessageDispatcher {
 public:
  CLoginMessageDispatcher(CConnectionHandler& handler, CServerConnectionLoginSubHandler& login)
      : handler_(handler), login_(login) {}
  void DispatchServerMessage(uint16_t identifier, uint16_t parameter,
                             std::span<const uint8_t> payload) override;

 private:
  CConnectionHandler& handler_;
  CServerConnectionLoginSubHandler& login_;
};

}  // namespace cp

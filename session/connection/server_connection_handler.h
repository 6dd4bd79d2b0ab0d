// The handler of the control connection to the server: the update step
// (states 0 to 8, messages 0 to 9) and the login step (states 9 to 13) share
// one connection, one current queue and one handler state; every other
// message goes to the server message dispatch.
#pragma once

#include <atomic>

#include "session/connection/connection_handler.h"
#include "session/dispatch/server_message_dispatcher.h"
#include "session/login/login_sub_handler.h"
#include "session/update/update_sub_handler.h"

namespace cp {

class ILoginSession;

class CServerConnectionHandler final : public CConnectionHandler {
 public:
  explicit CServerConnectionHandler(ILoginSession& session);

  void OnConnect() override;
  void OnMessage(uint16_t identifier, uint16_t parameter,
                 std::span<const uint8_t> payload) override;
  void OnPoll() override;
  void OnDisconnect() override;

  CServerConnectionLoginSubHandler& Login() { return login_; }
  IUpdateSubHandler& Update() { return *update_.load(std::memory_order_acquire); }
  // Replace the minimal defaults; nullptr restores them. Set while no
  // connection runs.
  void SetUpdateSubHandler(IUpdateSubHandler* update);
  void SetMessageDispatcher(IServerMessageDispatcher* dispatcher);

 private:
  CServerConnectionLoginSubHandler login_;
  CCompatibleUpdateSubHandler defaultUpdate_;
  CLoginMessageDispatcher defaultDispatcher_;
  std::atomic<IUpdateSubHandler*> update_;
  std::atomic<IServerMessageDispatcher*> dispatcher_;
};

}  // namespace cp

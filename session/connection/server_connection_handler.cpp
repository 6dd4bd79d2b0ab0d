#include "session/connection/server_connection_handler.h"

#include "session/protocol/message_ids.h"

namespace cp {

CServerConnectionHandler::CServerConnectionHandler(ILoginSession& session)
    : login_(*this, session),
      defaultDispatcher_(*this, login_),
      update_(&defaultUpdate_),
      dispatcher_(&defaultDispatcher_) {}

void CServerConnectionHandler::SetUpdateSubHandler(IUpdateSubHandler* update) {
  update_.store(update ? update : &defaultUpdate_, std::memory_order_release);
}

void CServerConnectionHandler::SetMessageDispatcher(IServerMessageDispatcher* dispatcher) {
  dispatcher_.store(dispatcher ? dispatcher : &defaultDispatcher_, std::memory_order_release);
}

void CServerConnectionHandler::OnConnect() {
  // The update flags are reset before the base marks the connection up, so
  // that a waiting Login never reads a decision of an earlier connection.
  SetState(0);
  login_.ClearFlags();
  Update().OnConnect(*this);
  CConnectionHandler::OnConnect();
}

void CServerConnectionHandler::OnMessage(uint16_t identifier, uint16_t parameter,
                                         std::span<const uint8_t> payload) {
  if (identifier <= kLastUpdateMessageId) {
    Update().OnMessage(*this, identifier, parameter, payload);
  } else {
    dispatcher_.load(std::memory_order_acquire)
        ->DispatchServerMessage(identifier, parameter, payload);
  }
}

void CServerConnectionHandler::OnPoll() {
  const int32_t state = State();
  if (state < 0) return;
  if (state <= kLastUpdateState) {
    Update().OnPoll(*this);
  } else {
    login_.OnPoll();
  }
}

void CServerConnectionHandler::OnDisconnect() {
  login_.ClearFlags();
  login_.ForgetPassword();  // a login left unanswered keeps no copy either
  CConnectionHandler::OnDisconnect();
}

}  // namespace cp

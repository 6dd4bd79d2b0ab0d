#include "session/dispatch/server_message_dispatcher.h"

#include "runtime/log.h"
#include "session/connection/connection_handler.h"
#include "session/login/login_sub_handler.h"
#include "session/protocol/message_ids.h"

namespace cp {

bool DispatchLoginMessage(CServerConnectionLoginSubHandler& login, uint16_t identifier,
                          std::span<const uint8_t> payload) {
  switch (identifier) {
    case LOGIN_RESPONSE:
      login.OnLoginResponse(payload);
      return true;
    case LOGIN_COMPLETE:
      login.OnLoginComplete();
      return true;
    case LOGIN_REJECTED:
      login.OnLoginRejected(payload);
      return true;
    default:
      return false;
  }
}

void CLoginMessageDispatcher::DispatchServerMessage(uint16_t identifier, uint16_t /*parameter*/,
                                                    std::span<const uint8_t> payload) {
  if (DispatchLoginMessage(login_, identifier, payload)) return;
  LogMessage("[%s] Message ID %d not recognized (Size of message: %d bytes)",
             handler_.PeerText().c_str(), identifier, static_cast<int>(payload.size()));
}

}  // namespace cp

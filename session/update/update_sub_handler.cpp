#include "session/update/update_sub_handler.h"

#include "runtime/log.h"
#include "session/connection/connection_handler.h"

namespace cp {

void CCompatibleUpdateSubHandler::OnConnect(CConnectionHandler& /*handler*/) {
  compatible_.store(false, std::memory_order_release);
  decided_.store(false, std::memory_order_release);
}

void CCompatibleUpdateSubHandler::OnPoll(CConnectionHandler& handler) {
  compatible_.store(true, std::memory_order_release);
  handler.SetState(kHandlerStateLogin);
  decided_.store(true, std::memory_order_release);
}

void CCompatibleUpdateSubHandler::OnMessage(CConnectionHandler& handler, uint16_t identifier,
                                            uint16_t /*parameter*/,
                                            std::span<const uint8_t> payload) {
  LogMessage("[%s] Message ID %d not recognized (Size of message: %d bytes)",
             handler.PeerText().c_str(), identifier, static_cast<int>(payload.size()));
}

void CCompatibleUpdateSubHandler::StartDownload(CConnectionHandler& handler, bool /*download*/) {
  handler.SetState(kHandlerStateLogin);
}

}  // namespace cp

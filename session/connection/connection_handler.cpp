#include "session/connection/connection_handler.h"

#include <cstdio>

#include "runtime/clock.h"

namespace cp {

std::string FormatPeerText(uint32_t addressNetworkOrder, uint16_t port) {
  const auto* b = reinterpret_cast<const uint8_t*>(&addressNetworkOrder);
  char text[32];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], port);
  return text;
}

CConnectionHandler::CConnectionHandler() : currentQueue_(&ownQueue_) {}

CConnectionHandler::~CConnectionHandler() = default;

void CConnectionHandler::SetEndpoints(uint32_t peerAddress, uint16_t peerPort,
                                      uint32_t localAddress, uint16_t localPort) {
  peerAddress_.store(peerAddress, std::memory_order_release);
  peerPort_.store(peerPort, std::memory_order_release);
  localAddress_.store(localAddress, std::memory_order_release);
  localPort_.store(localPort, std::memory_order_release);
}

std::string CConnectionHandler::PeerText() const {
  std::lock_guard<std::mutex> guard(textLock_);
  return peerText_;
}

void CConnectionHandler::OnConnect() {
  {
    std::lock_guard<std::mutex> guard(textLock_);
    peerText_ = FormatPeerText(PeerAddress(), PeerPort());
  }
  CurrentQueue().Activate();
  closeRequested_.store(false, std::memory_order_release);
  connected_.store(true, std::memory_order_release);
  connectCount_.fetch_add(1, std::memory_order_acq_rel);
}

void CConnectionHandler::OnDisconnect() {
  closeRequested_.store(false, std::memory_order_release);
  MessageQueue& current = CurrentQueue();
  current.DrainAndDeactivate();
  if (&current != &ownQueue_) currentQueue_.store(&ownQueue_, std::memory_order_release);
  // Last: once this is seen cleared, the session may reuse its sockets.
  connected_.store(false, std::memory_order_release);
}

void CConnectionHandler::RequestClose() {
  state_.store(kHandlerStateIdle, std::memory_order_release);
  closeRequested_.store(true, std::memory_order_release);
}

void CConnectionHandler::CloseAndWait() {
  if (!IsConnected()) return;
  RequestClose();
  while (IsConnected()) SleepMs(1);
}

void CConnectionHandler::SwitchQueue(MessageQueue& queue) {
  CurrentQueue().DrainAndDeactivate();
  currentQueue_.store(&queue, std::memory_order_release);
  queue.Activate();
}

}  // namespace cp

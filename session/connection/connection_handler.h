// Base of the handlers that a connection thread delivers its connection to.
//
// The connection thread calls every virtual operation on its own thread. The
// user-interface thread only uses RequestClose, CloseAndWait and the flag
// getters; all state they share is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "session/protocol/message_queue.h"

namespace cp {

inline constexpr int32_t kHandlerStateIdle = -1;

class CConnectionHandler {
 public:
  CConnectionHandler();
  virtual ~CConnectionHandler();
  CConnectionHandler(const CConnectionHandler&) = delete;
  CConnectionHandler& operator=(const CConnectionHandler&) = delete;

  // Called once by the connection thread before its loop starts.
  virtual void OnConnect();
  // Every received frame that is not a keep-alive.
  virtual void OnMessage(uint16_t identifier, uint16_t parameter,
                         std::span<const uint8_t> payload) = 0;
  // Every pass of the connection loop.
  virtual void OnPoll() {}
  virtual void OnPollLate() {}
  // Called by the connection thread when the connection ends.
  virtual void OnDisconnect();

  // Stored by the connection thread when it attaches the handler.
  void SetEndpoints(uint32_t peerAddress, uint16_t peerPort, uint32_t localAddress,
                    uint16_t localPort);
  uint32_t PeerAddress() const { return peerAddress_.load(std::memory_order_acquire); }
  uint16_t PeerPort() const { return peerPort_.load(std::memory_order_acquire); }
  uint32_t LocalAddress() const { return localAddress_.load(std::memory_order_acquire); }
  uint16_t LocalPort() const { return localPort_.load(std::memory_order_acquire); }
  // "a.b.c.d:port" of the peer, the "[%s]" of log lines.
  std::string PeerText() const;

  void RequestClose();
  bool IsConnected() const { return connected_.load(std::memory_order_acquire); }
  bool IsCloseRequested() const { return closeRequested_.load(std::memory_order_acquire); }
  // Requests the close and waits (1 ms steps, no limit) until the connection
  // thread has run OnDisconnect. Nothing happens when not connected. Never
  // call it on the connection thread itself.
  void CloseAndWait();
  // Number of OnConnect calls so far; lets a starter see that a connection
  // began even when it ended again at once.
  uint32_t ConnectCount() const { return connectCount_.load(std::memory_order_acquire); }

  int32_t State() const { return state_.load(std::memory_order_acquire); }
  void SetState(int32_t state) { state_.store(state, std::memory_order_release); }

  MessageQueue& CurrentQueue() { return *currentQueue_.load(std::memory_order_acquire); }
  MessageQueue& OwnQueue() { return ownQueue_; }
  // Drains the current queue, then installs and activates `queue`.
  void SwitchQueue(MessageQueue& queue);

 private:
  mutable std::mutex textLock_;
  std::string peerText_;
  std::atomic<MessageQueue*> currentQueue_;
  std::atomic<uint32_t> peerAddress_{0};
  std::atomic<uint16_t> peerPort_{0};
  std::atomic<uint32_t> localAddress_{0};
  std::atomic<uint16_t> localPort_{0};
  std::atomic<int32_t> state_{kHandlerStateIdle};
  MessageQueue ownQueue_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> closeRequested_{false};
  std::atomic<uint32_t> connectCount_{0};
};

// "%d.%d.%d.%d:%d" of an address in network byte order and a port.
std::string FormatPeerText(uint32_t addressNetworkOrder, uint16_t port);

}  // namespace cp

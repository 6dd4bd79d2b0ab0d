// The byte stream a connection thread works on: the session's TCP socket in
// the product, a scripted stream in tests.
#pragma once

#include <cstdint>

namespace cp {

class CIpSocket;

class IConnectionSocket {
 public:
  virtual ~IConnectionSocket() = default;
  // Both return the byte count, or a negated socket error number
  // (-10035: would block). Receive returns 0 when the peer has closed.
  virtual int Receive(void* buffer, int length) = 0;
  virtual int Send(const void* data, int length) = 0;
  virtual void Close() = 0;
  // Addresses as stored in a socket address (network byte order); ports in host order.
  virtual uint32_t PeerAddress() const = 0;
  virtual uint16_t PeerPort() const = 0;
  virtual uint32_t LocalAddress() const = 0;
  virtual uint16_t LocalPort() const = 0;
  // A descriptor that polls readable when Receive has something to report
  // (data, the peer's close, an error); -1 when there is none to wait on.
  virtual int WaitHandle() const { return -1; }
};

// Adapter over a connected, non-blocking CIpSocket (not owned).
class CIpSocketConnection final : public IConnectionSocket {
 public:
  explicit CIpSocketConnection(CIpSocket& socket) : socket_(socket) {}
  int Receive(void* buffer, int length) override;
  int Send(const void* data, int length) override;
  void Close() override;
  uint32_t PeerAddress() const override;
  uint16_t PeerPort() const override;
  uint32_t LocalAddress() const override;
  uint16_t LocalPort() const override;
  int WaitHandle() const override;

 private:
  CIpSocket& socket_;
};

}  // namespace cp

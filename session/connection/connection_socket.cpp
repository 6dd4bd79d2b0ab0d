#include "session/connection/connection_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "runtime/ip_socket.h"

namespace cp {

int CIpSocketConnection::Receive(void* buffer, int length) {
  return socket_.Receive(buffer, length);
}

int CIpSocketConnection::Send(const void* data, int length) {
  return socket_.Send(data, length);
}

void CIpSocketConnection::Close() {
  if (socket_.IsOpen()) socket_.Close();
}

uint32_t CIpSocketConnection::PeerAddress() const {
  return socket_.RemoteAddress();
}

uint16_t CIpSocketConnection::PeerPort() const {
  return socket_.RemotePort();
}

// The socket may have been bound to "any" address; the kernel knows the end
// actually in use.
uint32_t CIpSocketConnection::LocalAddress() const {
  uint32_t address = 0;
  uint16_t port = 0;
  if (socket_.IsOpen() && GetBoundEndpoint(socket_.Handle(), address, port)) return address;
  return htonl(socket_.LocalAddress());
}

uint16_t CIpSocketConnection::LocalPort() const {
  uint32_t address = 0;
  uint16_t port = 0;
  if (socket_.IsOpen() && GetBoundEndpoint(socket_.Handle(), address, port)) return port;
  return socket_.LocalPort();
}

int CIpSocketConnection::WaitHandle() const {
  return socket_.IsOpen() ? socket_.Handle() : -1;
}

}  // namespace cp

#include "runtime/ip_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/log.h"

namespace cp {
namespace {

int LastSocketError() {
  return WsaErrorFromErrno(errno);
}

sockaddr_in MakeAddress(uint32_t addressHostOrder, uint16_t port) {
  sockaddr_in a{};
  if (addressHostOrder == 0xFFFFFFFFu) return a;  // all zeros, family unset
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addressHostOrder);
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Quality of service

int CQwave::DscpForTrafficType(int trafficType) {
  switch (trafficType) {
    case 1:
      return 8;  // background: CS1
    case 2:
      return 0;  // excellent effort: best effort
    case kTrafficTypeAudioVideo:
      return 40;  // CS5
    case kTrafficTypeVoice:
      return 46;  // EF
    case 5:
      return 48;  // control: CS6
    default:
      return 0;
  }
}

bool CQwave::AddFlow(int socketFd, const sockaddr_in& /*destination*/, int trafficType) {
  const int tos = DscpForTrafficType(trafficType) << 2;
  if (setsockopt(socketFd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
    LogMessage("***ERROR*** QOSAddSocketToFlow() failed to add a flow (0x%x)", LastSocketError());
    return false;
  }
  flowId_ = static_cast<uint32_t>(trafficType);
  return true;
}

void CQwave::RemoveFlow(int socketFd) {
  if (flowId_ == 0) return;
  flowId_ = 0;
  if (socketFd < 0) return;
  const int tos = 0;
  if (setsockopt(socketFd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
    LogMessage("***ERROR*** QOSRemoveSocketFromFlow() failed to end a flow (0x%x)",
               LastSocketError());
  }
}

// ---------------------------------------------------------------------------
// CIpSocket

CIpSocket::CIpSocket() = default;

CIpSocket::~CIpSocket() {
  if (fd_ >= 0) {
    LogMessage("WARNING: Closing socket from destructor");
    Close();
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
}

void CIpSocket::Create(int socketType, int protocol) {
  if (fd_ >= 0 || !(permissions_ & IPSO_CREATE)) {
    LogMessage(
        "ERROR: Create failed ... Socket not invalid (0x%x) or operation not allowed (0x%0x)",
        static_cast<unsigned>(fd_), permissions_);
    return;
  }
  const int type = socketType == kSockDatagram ? SOCK_DGRAM : SOCK_STREAM;
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    LogMessage(
        "ERROR: Create failed (%d) ... Unable to create socket for specified type (%d) and "
        "protocol (%d)",
        LastSocketError(), socketType, protocol);
    return;
  }
  fd_ = fd;
  type_ = socketType;
  protocol_ = protocol;
  permissions_ = IPSO_CLOSE | IPSO_CONNECT | IPSO_BIND;
  if (protocol == kProtoUdp || socketType == kSockDatagram) {
    std::snprintf(protocolName_, sizeof(protocolName_), "UDP");
    receiveBufferSize_ = 65536;
    permissions_ |= IPSO_DATAGRAM;
  } else {
    std::snprintf(protocolName_, sizeof(protocolName_), "TCP");
    receiveBufferSize_ = 8192;
  }
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize_, sizeof(receiveBufferSize_)) !=
      0) {
    LogMessage("ERROR: %s Socket failed to set receive buffer size (%d)", protocolName_,
               LastSocketError());
  }
  int sndbuf = 0;
  socklen_t len = sizeof(sndbuf);
  if (getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) != 0) {
    LogMessage("ERROR: %s Socket failed to get send buffer size (%d)", protocolName_,
               LastSocketError());
    sndbuf = 8192;
  }
  sendLimit_ = sndbuf > 0 ? sndbuf : 8192;
}

void CIpSocket::SetLocalAddress(uint32_t addressHostOrder, uint16_t port) {
  local_ = MakeAddress(addressHostOrder, port);
}

void CIpSocket::SetRemoteAddress(uint32_t addressHostOrder, uint16_t port) {
  remote_ = MakeAddress(addressHostOrder, port);
}

void CIpSocket::Bind() {
  if (fd_ < 0 || !(permissions_ & IPSO_BIND) || local_.sin_family != AF_INET) {
    LogMessage("Socket listen error: %d", kWsaNotConn);
    return;
  }
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local_), sizeof(local_)) != 0) {
    LogMessage("Socket listen error: %d", LastSocketError());
    return;
  }
  permissions_ |= IPSO_CONNECT | IPSO_BOUND;
  permissions_ &= ~IPSO_BIND;
}

int CIpSocket::Connect() {
  if (fd_ < 0 || !(permissions_ & IPSO_CONNECT) || remote_.sin_family != AF_INET) {
    LogMessage(
        "ERROR: Connect failed ... Socket not invalid (0x%x) or operation not allowed (0x%0x) or "
        "!AF_INET",
        static_cast<unsigned>(fd_), permissions_);
    return -1;
  }
  bool ok = false;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote_), sizeof(remote_)) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EAGAIN) {
    // Non-blocking connect: wait for it to finish, at most the connect wait.
    pollfd p{fd_, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, connectTimeoutMs_);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      LogMessage("ERROR: WSAWaitForMultipleEvents failed (0x%0x)", LastSocketError());
    } else if (rc > 0) {
      int soError = 0;
      socklen_t len = sizeof(soError);
      ok = getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
    }
  } else {
    LogMessage("Socket send error: %d", LastSocketError());
    return -1;
  }
  if (!ok) return -1;
  const bool udp = permissions_ & IPSO_DATAGRAM;
  permissions_ &= ~(IPSO_CONNECT | IPSO_BIND | IPSO_BOUND | IPSO_DATAGRAM);
  if (udp) permissions_ |= IPSO_CONNECT;
  permissions_ |= IPSO_SEND | IPSO_RECEIVE;
  return 0;
}

void CIpSocket::Close() {
  if (fd_ < 0 || !(permissions_ & IPSO_CLOSE)) {
    LogMessage("ERROR: Socket invalid (%d) or IPSO_CLOSE not supported: %d!", fd_, permissions_);
    return;
  }
  if (protocol_ != kProtoUdp && type_ != kSockDatagram &&
      (permissions_ & (IPSO_SEND | IPSO_RECEIVE))) {
    const int how = (permissions_ & IPSO_SEND) ? SHUT_RDWR : SHUT_RD;
    if (::shutdown(fd_, how) != 0 && errno != ENOTCONN) {
      LogMessage("ERROR: %s Socket shutdown failed: %d!", protocolName_, LastSocketError());
    }
  }
  permissions_ = IPSO_CREATE;
  RemoveFlow(fd_);
  if (::close(fd_) != 0 && errno != EINTR) {
    LogMessage("ERROR: Socket close failed: %d!", LastSocketError());
    permissions_ = IPSO_CLOSE;
    return;
  }
  fd_ = -1;
  type_ = 0;
  protocol_ = 0;
}

void CIpSocket::SetNonBlocking(int flag) {
  const int flags = fd_ >= 0 ? fcntl(fd_, F_GETFL, 0) : -1;
  if (flags < 0 || fcntl(fd_, F_SETFL, flag ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
    LogMessage("Error changing socket to non-blocking: %d", LastSocketError());
  }
}

int CIpSocket::Receive(void* buffer, int length) {
  if (fd_ < 0 || !(permissions_ & IPSO_RECEIVE) || buffer == nullptr || length <= 0) {
    LogMessage(
        "Receive():  Invalid Socket (%d) or Invalid Operation (0x%x) or Invalid Buffer Ptr "
        "(0x%x) or Invlalid Packet Length (%d)",
        fd_, permissions_, buffer ? 1u : 0u, length);
    return 0;
  }
  const int want = length < receiveBufferSize_ ? length : receiveBufferSize_;
  socklen_t fromLen = sizeof(lastSender_);
  // MSG_TRUNC reports a datagram larger than the buffer, as the message-too-big error.
  const int flags = (permissions_ & IPSO_DATAGRAM) || protocol_ == kProtoUdp ? MSG_TRUNC : 0;
  ssize_t n;
  do {
    n = ::recvfrom(fd_, buffer, static_cast<size_t>(want), flags,
                   reinterpret_cast<sockaddr*>(&lastSender_), &fromLen);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = LastSocketError();
    return -err;
  }
  if (n > want) {
    LogMessage(
        "ERROR: %s Socket recvfrom() returned WSAEMSGSIZE ... Bytes Received = %d, Buffer "
        "Length = %d, RCVBUF = %d",
        protocolName_, -1, length, receiveBufferSize_);
    return -kWsaMsgSize;
  }
  return static_cast<int>(n);
}

int CIpSocket::Send(const void* data, int length) {
  if (fd_ < 0 || data == nullptr || length <= 0 || !(permissions_ & IPSO_SEND) ||
      remote_.sin_family != AF_INET) {
    return -1;
  }
  const int chunk = length < sendLimit_ ? length : sendLimit_;
  ssize_t n;
  do {
    n = ::send(fd_, data, static_cast<size_t>(chunk), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = LastSocketError();
    if (err != kWsaWouldBlock) LogMessage("Socket send error: %d", err);
    return -err;
  }
  if (n < length) LogMessage("Entire message not sent!!!");
  return static_cast<int>(n);
}

void CIpSocket::ReadBackLocalPort() {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!GetBoundEndpoint(fd_, address, port)) {
    LogMessage("***ERROR***: Getsockname() failed ... Error Code: (0x%x)", LastSocketError());
  } else {
    local_.sin_port = htons(port);
  }
}

bool GetBoundEndpoint(int fd, uint32_t& addressNetworkOrder, uint16_t& port) {
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
      bound.sin_family != AF_INET) {
    return false;
  }
  addressNetworkOrder = bound.sin_addr.s_addr;
  port = ntohs(bound.sin_port);
  return true;
}

std::string CIpSocket::RemoteText() const {
  return Ipv4ToText(remote_.sin_addr.s_addr) + ":" + std::to_string(ntohs(remote_.sin_port));
}

int CIpSocket::ConnectTcpNumeric(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress,
                                 uint16_t remotePort) {
  Create(kSockStream, kProtoTcp);
  if (fd_ < 0) {
    LogMessage("ERROR: Failed to create the socket: %ld", static_cast<long>(LastSocketError()));
    return 1;
  }
  const int on = 1;
  (void)setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (localAddress != 0) {
    SetLocalAddress(localAddress, localPort);
    Bind();
    if (localPort == 0) ReadBackLocalPort();
  }
  SetRemoteAddress(remoteAddress, remotePort);
  SetNonBlocking(1);
  if (Connect() == 0) {
    (void)AddFlow(fd_, remote_, kTrafficTypeAudioVideo);
    return 0;
  }
  Close();
  return 1;
}

int CIpSocket::ConnectTcp(const char* localAddress, uint16_t localPort, const char* remoteAddress,
                          uint16_t remotePort) {
  const uint32_t local = localAddress && localAddress[0] ? Ipv4FromText(localAddress) : 0;
  const uint32_t remote = remoteAddress ? Ipv4FromText(remoteAddress) : 0xFFFFFFFFu;
  return ConnectTcpNumeric(local, localPort, remote, remotePort);
}

int CIpSocket::OpenUdp(const char* localAddress, uint16_t localPort, const char* remoteAddress,
                       uint16_t remotePort) {
  Create(kSockDatagram, kProtoUdp);
  if (fd_ < 0) {
    LogMessage("ERROR: Failed to create the socket: %ld", static_cast<long>(LastSocketError()));
    return 1;
  }
  const int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    LogMessage("ERROR: %s Socket failed to set reuse address flag (%d)", protocolName_,
               LastSocketError());
  }
  if (localAddress && localAddress[0]) {
    SetLocalAddress(Ipv4FromText(localAddress), localPort);
    Bind();
    if (localPort == 0) ReadBackLocalPort();
    permissions_ |= IPSO_RECEIVE;
  }
  const bool hasRemote = remoteAddress && remoteAddress[0];
  const uint32_t remote = hasRemote ? Ipv4FromText(remoteAddress) : 0xFFFFFFFFu;
  if (hasRemote && remotePort != 0) {
    SetRemoteAddress(remote, remotePort);
    if (Connect() != 0) {
      LogMessage("ERROR: %s Socket failed to connect (%d)", protocolName_, LastSocketError());
      Close();
      return 1;
    }
    (void)AddFlow(fd_, remote_, kTrafficTypeVoice);
    SetNonBlocking(1);
  } else {
    SetRemoteAddress(hasRemote ? remote : 0xFFFFFFFFu, remotePort);
    if (remotePort != 0) (void)AddFlow(fd_, remote_, kTrafficTypeVoice);
    SetNonBlocking(1);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Addresses

std::string Ipv4ToText(uint32_t addressNetworkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&addressNetworkOrder);
  char text[20];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

uint32_t Ipv4FromText(const char* text) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return 0xFFFFFFFFu;
  return ntohl(a.s_addr);
}

}  // namespace cp

// IPv4 TCP/UDP socket with explicit rules on which operation is allowed in
// which state. Negative results are negated socket error numbers (-10035:
// the operation would block, -10040: message too long).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace cp {

// Permission flags of a socket.
enum IpSocketPermission : uint32_t {
  IPSO_CREATE = 0x0001,
  IPSO_CLOSE = 0x0002,
  IPSO_CONNECT = 0x0004,
  IPSO_BIND = 0x0008,
  IPSO_BOUND = 0x0010,
  IPSO_DATAGRAM = 0x0020,
  IPSO_SEND = 0x0040,
  IPSO_RECEIVE = 0x0080,
};

inline constexpr int kSockStream = 1;
inline constexpr int kSockDatagram = 2;
inline constexpr int kProtoTcp = 6;
inline constexpr int kProtoUdp = 17;

// Traffic types of the quality-of-service marking.
inline constexpr int kTrafficTypeAudioVideo = 3;  // control connection
inline constexpr int kTrafficTypeVoice = 4;       // voice datagrams

// Quality-of-service marking of one socket: a DSCP value per traffic type
// (CS5 for audio/video, EF for voice). Failure to mark is logged, never fatal.
class CQwave {
 public:
  // Marks the socket; true on success.
  bool AddFlow(int socketFd, const sockaddr_in& destination, int trafficType);
  void RemoveFlow(int socketFd);
  uint32_t FlowId() const { return flowId_; }
  static int DscpForTrafficType(int trafficType);

 private:
  uint32_t flowId_ = 0;
};

class CIpSocket : public CQwave {
 public:
  CIpSocket();
  virtual ~CIpSocket();
  CIpSocket(const CIpSocket&) = delete;
  CIpSocket& operator=(const CIpSocket&) = delete;

  void Create(int socketType, int protocol);
  void SetLocalAddress(uint32_t addressHostOrder, uint16_t port);
  void SetRemoteAddress(uint32_t addressHostOrder, uint16_t port);
  void Bind();
  int Connect();
  void Close();
  void SetNonBlocking(int flag);
  int Receive(void* buffer, int length);
  int Send(const void* data, int length);

  // Remote address as stored (network order), ports and local address in host order.
  uint32_t RemoteAddress() const { return remote_.sin_addr.s_addr; }
  uint16_t RemotePort() const { return ntohs(remote_.sin_port); }
  uint32_t LocalAddress() const { return ntohl(local_.sin_addr.s_addr); }
  uint16_t LocalPort() const { return ntohs(local_.sin_port); }
  const sockaddr_in& LastSender() const { return lastSender_; }
  // "a.b.c.d:port" of the remote address, for log lines.
  std::string RemoteText() const;

  int ConnectTcp(const char* localAddress, uint16_t localPort, const char* remoteAddress,
                 uint16_t remotePort);
  int ConnectTcpNumeric(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress,
                        uint16_t remotePort);
  int OpenUdp(const char* localAddress, uint16_t localPort, const char* remoteAddress,
              uint16_t remotePort);

  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  uint32_t Permissions() const { return permissions_; }
  int ReceiveBufferSize() const { return receiveBufferSize_; }
  int SendLimit() const { return sendLimit_; }
  const char* ProtocolName() const { return protocolName_; }

  // Connect wait in milliseconds (2000 unless a test changes it).
  void SetConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

 private:
  // Stores the port the system chose after a bind to port 0.
  void ReadBackLocalPort();

  int fd_ = -1;
  sockaddr_in local_{};
  sockaddr_in remote_{};
  sockaddr_in lastSender_{};
  uint32_t permissions_ = IPSO_CREATE;
  int receiveBufferSize_ = 0;
  int sendLimit_ = 0;
  int type_ = 0;
  int protocol_ = 0;
  char protocolName_[41] = {};
  int connectTimeoutMs_ = 2000;
};

// "a.b.c.d" of an IPv4 address in network byte order.
std::string Ipv4ToText(uint32_t addressNetworkOrder);

// The local end the kernel has bound the IPv4 socket `fd` to (a socket bound
// to "any" address or port learns the real one here): address in network
// byte order, port in host order. False when it cannot be told.
bool GetBoundEndpoint(int fd, uint32_t& addressNetworkOrder, uint16_t& port);
// Parses dotted IPv4 text; returns the address in host order, or
// 0xFFFFFFFF (INADDR_NONE) when the text is not an address.
uint32_t Ipv4FromText(const char* text);

// Local IPv4 address list (process-wide, at most 8 entries).
void QueryNetworkCardIpAddresses();
int GetLocalAddressCount();
std::string GetLocalAddress(int index);
bool IsLocalAddress(const std::string& text);
bool FindUsableLocalAddress(char* out, size_t capacityBytes);
// The rule behind FindUsableLocalAddress: first entry that is not
// 127.0.0.1 and not link-local; empty when there is none.
std::string ChooseUsableLocalAddress(const std::string* entries, int count);
// Replaces the source of the address table (tests); nullptr restores getifaddrs.
using AddressTableSource = int (*)(uint32_t* addressesHostOrder, int capacity);
void SetAddressTableSource(AddressTableSource source);

// Returns 0 and the dotted address, or the resolver's error code.
int ResolveServerAddress(const char* host, char* out, size_t capacityBytes);

}  // namespace cp

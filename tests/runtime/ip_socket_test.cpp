#include "runtime/ip_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/errors.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t Port() const { return port_; }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  uint16_t port_;
};

uint16_t ClosedPort() {
  Listener l;
  return l.Port();  // closed again when l goes away
}

TEST(IpSocketTest, TcpLifecyclePermissionsAndDataBothWays) {
  Listener server;
  CIpSocket s;
  EXPECT_EQ(s.Permissions(), IPSO_CREATE);
  ASSERT_EQ(s.ConnectTcp("127.0.0.1", 0, "127.0.0.1", server.Port()), 0);
  EXPECT_EQ(s.Permissions(), IPSO_CLOSE | IPSO_SEND | IPSO_RECEIVE);
  EXPECT_STREQ(s.ProtocolName(), "TCP");
  EXPECT_EQ(s.ReceiveBufferSize(), 8192);
  EXPECT_GT(s.SendLimit(), 0);
  EXPECT_NE(s.LocalPort(), 0);  // read back after binding port 0
  EXPECT_EQ(s.RemoteText(), "127.0.0.1:" + std::to_string(server.Port()));

  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  char buf[64];
  // Non-blocking: nothing waiting yet.
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), -kWsaWouldBlock);
  ASSERT_EQ(s.Send("ping", 4), 4);
  ASSERT_EQ(::recv(peer, buf, sizeof(buf), 0), 4);
  ASSERT_EQ(::send(peer, "pong!", 5, 0), 5);
  int got = 0;
  for (int i = 0; i < 1000 && got <= 0; ++i) {
    got = s.Receive(buf, sizeof(buf));
    if (got == -kWsaWouldBlock) SleepMs(1);
  }
  ASSERT_EQ(got, 5);
  EXPECT_EQ(std::memcmp(buf, "pong!", 5), 0);

  // Peer closes: receive returns 0.
  ::close(peer);
  got = -kWsaWouldBlock;
  for (int i = 0; i < 1000 && got == -kWsaWouldBlock; ++i) {
    got = s.Receive(buf, sizeof(buf));
    if (got == -kWsaWouldBlock) SleepMs(1);
  }
  EXPECT_EQ(got, 0);
  s.Close();
  EXPECT_EQ(s.Permissions(), IPSO_CREATE);
  EXPECT_FALSE(s.IsOpen());
}

TEST(IpSocketTest, OperationsRefusedInTheWrongState) {
  test::LogCapture log;
  CIpSocket s;
  s.Create(kSockDatagram, kProtoUdp);
  ASSERT_TRUE(s.IsOpen());
  const int fd = s.Handle();
  // A second create keeps the old socket.
  s.Create(kSockStream, kProtoTcp);
  EXPECT_TRUE(log.Contains("ERROR: Create failed ... Socket not invalid"));
  EXPECT_EQ(s.Handle(), fd);
  EXPECT_STREQ(s.ProtocolName(), "UDP");
  EXPECT_EQ(s.Permissions(), IPSO_CLOSE | IPSO_CONNECT | IPSO_BIND | IPSO_DATAGRAM);

  // Send on an unconnected socket: -1 without a message.
  log.Clear();
  EXPECT_EQ(s.Send("x", 1), -1);
  EXPECT_TRUE(log.Lines().empty());
  // Receive with length 0 or without permission: logged, 0.
  char buf[4];
  EXPECT_EQ(s.Receive(buf, 0), 0);
  EXPECT_TRUE(log.Contains("Receive():  Invalid Socket"));

  // 255.255.255.255 clears the remote address, so connect is refused.
  log.Clear();
  s.SetRemoteAddress(0xFFFFFFFF, 1000);
  EXPECT_EQ(s.Connect(), -1);
  EXPECT_TRUE(log.Contains("ERROR: Connect failed ... Socket not invalid"));
  s.Close();
  log.Clear();
  s.Close();  // closing twice is refused
  EXPECT_TRUE(log.Contains("ERROR: Socket invalid (-1) or IPSO_CLOSE not supported"));
}

TEST(IpSocketTest, UdpOpenSendReceiveAndOversizedDatagram) {
  CIpSocket a, b;
  ASSERT_EQ(a.OpenUdp("127.0.0.1", 0, nullptr, 0), 0);
  EXPECT_EQ(a.Permissions() & IPSO_RECEIVE, IPSO_RECEIVE);
  EXPECT_EQ(a.Permissions() & IPSO_SEND, 0u);  // not connected: may not send
  // Find the port a was given.
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(a.Handle(), reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t portA = ntohs(addr.sin_port);

  ASSERT_EQ(b.OpenUdp("127.0.0.1", 0, "127.0.0.1", portA), 0);
  EXPECT_EQ(b.Permissions() & (IPSO_SEND | IPSO_RECEIVE | IPSO_CONNECT),
            IPSO_SEND | IPSO_RECEIVE | IPSO_CONNECT);
  EXPECT_EQ(b.FlowId(), static_cast<uint32_t>(kTrafficTypeVoice));
  int tos = 0;
  socklen_t tl = sizeof(tos);
  getsockopt(b.Handle(), IPPROTO_IP, IP_TOS, &tos, &tl);
  EXPECT_EQ(tos, 46 << 2);  // EF

  ASSERT_EQ(b.Send("abcdef", 6), 6);
  char buf[16];
  int got = -kWsaWouldBlock;
  for (int i = 0; i < 1000 && got == -kWsaWouldBlock; ++i) {
    got = a.Receive(buf, sizeof(buf));
    if (got == -kWsaWouldBlock) SleepMs(1);
  }
  ASSERT_EQ(got, 6);
  EXPECT_EQ(ntohs(a.LastSender().sin_port), b.LocalPort());

  // A datagram larger than the buffer is reported as message too long.
  test::LogCapture log;
  ASSERT_EQ(b.Send("0123456789", 10), 10);
  got = -kWsaWouldBlock;
  for (int i = 0; i < 1000 && got == -kWsaWouldBlock; ++i) {
    got = a.Receive(buf, 4);
    if (got == -kWsaWouldBlock) SleepMs(1);
  }
  EXPECT_EQ(got, -kWsaMsgSize);
  EXPECT_TRUE(log.Contains("ERROR: UDP Socket recvfrom() returned WSAEMSGSIZE"));
}

TEST(IpSocketTest, ControlConnectionIsMarkedForAudioVideo) {
  Listener server;
  CIpSocket s;
  ASSERT_EQ(s.ConnectTcpNumeric(0, 0, kLoopback, server.Port()), 0);
  int tos = 0;
  socklen_t tl = sizeof(tos);
  getsockopt(s.Handle(), IPPROTO_IP, IP_TOS, &tos, &tl);
  EXPECT_EQ(tos, 40 << 2);  // CS5
}

TEST(IpSocketTest, ConnectToClosedPortFailsAndClosesTheSocket) {
  CIpSocket s;
  EXPECT_EQ(s.ConnectTcp(nullptr, 0, "127.0.0.1", ClosedPort()), 1);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Permissions(), IPSO_CREATE);
}

TEST(IpSocketTest, ConnectWaitsAtMostTheConnectTimeWhenThePeerDoesNotAnswer) {
  // A listener whose accept queue is full drops further connection requests,
  // so the connect neither succeeds nor fails until the wait ends.
  Listener server(0);
  std::vector<int> fillers;
  bool saturated = false;
  for (int i = 0; i < 16 && !saturated; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.Port());
    a.sin_addr.s_addr = htonl(kLoopback);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fillers.push_back(fd);
    SleepMs(20);
    // Once a request stays pending the queue is full.
    pollfd p{fd, POLLOUT, 0};
    saturated = ::poll(&p, 1, 50) == 0;
  }
  ASSERT_TRUE(saturated) << "could not fill the accept queue";
  CIpSocket s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.ConnectTcpNumeric(0, 0, kLoopback, server.Port()), 1);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 3500);
  EXPECT_FALSE(s.IsOpen());
  for (int fd : fillers) ::close(fd);
}

TEST(IpSocketTest, BoundEndpointIsWhatTheKernelChose) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);  // any port
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_TRUE(GetBoundEndpoint(fd, address, port));
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  EXPECT_NE(port, 0);
  ::close(fd);
  EXPECT_FALSE(GetBoundEndpoint(-1, address, port));
  EXPECT_FALSE(GetBoundEndpoint(fd, address, port)) << "a closed descriptor";
}

TEST(NetUtilsTest, UsableLocalAddressRules) {
  const std::string onlyLocal[] = {"127.0.0.1", "169.254.3.4"};
  EXPECT_EQ(ChooseUsableLocalAddress(onlyLocal, 2), "");
  const std::string mixed[] = {"127.0.0.1", "169.254.3.4", "10.1.2.3", "192.168.0.2"};
  EXPECT_EQ(ChooseUsableLocalAddress(mixed, 4), "10.1.2.3");

  // The table skips 0 and 127.0.0.1, is sorted and keeps at most 8 entries.
  SetAddressTableSource([](uint32_t* out, int capacity) {
    const uint32_t table[] = {0x0A000009, 0,          0x7F000001, 0xA9FE0001,
                              0x0A000001, 0x0A000002, 0x0A000003, 0x0A000004,
                              0x0A000005, 0x0A000006, 0x0A000007};
    int n = 0;
    for (uint32_t a : table)
      if (n < capacity) out[n++] = a;
    return n;
  });
  EXPECT_EQ(GetLocalAddressCount(), 8);
  EXPECT_EQ(GetLocalAddress(0), "10.0.0.1");
  EXPECT_EQ(GetLocalAddress(7), "10.0.0.9");  // sorted; 169.254.0.1 is the ninth
  EXPECT_EQ(GetLocalAddress(8), "");
  EXPECT_TRUE(IsLocalAddress("10.0.0.3"));
  EXPECT_FALSE(IsLocalAddress("169.254.0.1"));  // the ninth entry was not kept
  char out[40];
  ASSERT_TRUE(FindUsableLocalAddress(out, sizeof(out)));
  EXPECT_STREQ(out, "10.0.0.1");
  SetAddressTableSource(nullptr);
}

TEST(NetUtilsTest, ResolveServerAddress) {
  char out[64];
  // Starts with a digit: used unchanged, never resolved.
  EXPECT_EQ(ResolveServerAddress("10.20.30.40", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "10.20.30.40");
  EXPECT_EQ(ResolveServerAddress("1nvalid", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "1nvalid");
  EXPECT_EQ(ResolveServerAddress("localhost", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  // Starts with a letter: always resolved, and an invalid name fails.
  EXPECT_NE(ResolveServerAddress("no-such-host.invalid", out, sizeof(out)), 0);
}

}  // namespace
}  // namespace cp

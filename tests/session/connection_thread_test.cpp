#include "session/connection/connection_thread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "runtime/errors.h"
#include "runtime/ip_socket.h"
#include "session/connection/connection_handler.h"
#include "session/connection/connection_socket.h"
#include "session/protocol/frame_assembler.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

// A scripted stream: queued incoming chunks, scripted send results.
class FakeSocket : public IConnectionSocket {
 public:
  int Receive(void* buffer, int length) override {
    if (incoming.empty()) return peerClosed ? 0 : -receiveError;
    auto& chunk = incoming.front();
    const size_t n = std::min(chunk.size(), static_cast<size_t>(length));
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(n));
    if (chunk.empty()) incoming.pop_front();
    return static_cast<int>(n);
  }
  int Send(const void* data, int length) override {
    int accept = length;
    if (!sendScript.empty()) {
      const int r = sendScript.front();
      sendScript.pop_front();
      if (r <= 0) return r;
      accept = std::min(r, length);
    } else if (blockSends) {
      return -kWsaWouldBlock;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    sent.insert(sent.end(), p, p + accept);
    return accept;
  }
  void Close() override { ++closes; }
  uint32_t PeerAddress() const override { return htonl(0x7F000001); }
  uint16_t PeerPort() const override { return 1000; }
  uint32_t LocalAddress() const override { return htonl(0x7F000002); }
  uint16_t LocalPort() const override { return 40000; }

  void Deliver(const std::vector<uint8_t>& bytes) { incoming.push_back(bytes); }

  std::deque<std::vector<uint8_t>> incoming;
  std::deque<int> sendScript;
  std::vector<uint8_t> sent;
  bool peerClosed = false;
  bool blockSends = false;
  int receiveError = kWsaWouldBlock;
  int closes = 0;
};

class TestHandler : public CConnectionHandler {
 public:
  void OnMessage(uint16_t id, uint16_t param, std::span<const uint8_t> payload) override {
    messages.push_back({id, param, payload.size()});
  }
  void OnPoll() override { ++polls; }
  void OnDisconnect() override {
    ++disconnects;
    CConnectionHandler::OnDisconnect();
  }
  struct Msg {
    uint16_t id, param;
    size_t length;
  };
  std::vector<Msg> messages;
  int polls = 0;
  int disconnects = 0;
};

std::vector<uint8_t> Frame(uint16_t id, uint16_t param, size_t payloadBytes = 0) {
  std::vector<uint8_t> payload(payloadBytes, 0x5A);
  std::vector<uint8_t> out(payloadBytes + kFrameOverheadBytes);
  BuildFrame(out, id, param, payload);
  return out;
}

// Splits what the thread sent into frames.
struct SentFrame {
  uint16_t id, param;
  size_t length;
};
std::vector<SentFrame> Parse(const std::vector<uint8_t>& bytes) {
  std::vector<SentFrame> out;
  size_t at = 0;
  while (at < bytes.size()) {
    const FrameView v = ExamineFrame({bytes.data() + at, bytes.size() - at});
    EXPECT_EQ(v.status, FrameStatus::kComplete) << "at " << at;
    if (v.status != FrameStatus::kComplete) break;
    out.push_back({v.identifier, v.parameter, v.payload.size()});
    at += v.length;
  }
  return out;
}

class ConnectionThreadTest : public ::testing::Test {
 protected:
  // Runs passes, stepping the clock by each pass's sleep, until the loop ends
  // or `untilMs` is reached. Returns the clock time at which the loop ended
  // (or 0 when it did not).
  uint32_t RunUntil(uint32_t untilMs) {
    while (clock.NowMs() < untilMs) {
      if (!thread.RunPass()) return clock.NowMs();
      clock.Advance(thread.PassSleepMs());
    }
    return 0;
  }
  std::vector<uint32_t> KeepAliveTimes(uint32_t untilMs) {
    std::vector<uint32_t> times;
    size_t seen = 0;
    while (clock.NowMs() < untilMs) {
      if (!thread.RunPass()) break;
      if (socket.sent.size() != seen) {
        for (const auto& f :
             Parse({socket.sent.begin() + static_cast<long>(seen), socket.sent.end()}))
          if (f.id == kKeepAliveIdentifier) times.push_back(clock.NowMs());
        seen = socket.sent.size();
      }
      clock.Advance(thread.PassSleepMs());
    }
    return times;
  }

  test::LogCapture log{test::LogCapture::Levels::kAll};  // info and detail lines are checked
  ManualClock clock{100000};
  FakeSocket socket;
  TestHandler handler;
  CConnectionThread thread{socket, handler, clock};
};

TEST_F(ConnectionThreadTest, BeginAttachesHandlerAndActivatesItsQueue) {
  ASSERT_TRUE(thread.Begin());
  EXPECT_TRUE(handler.IsConnected());
  EXPECT_EQ(handler.PeerText(), "127.0.0.1:1000");
  EXPECT_EQ(handler.LocalPort(), 40000);
  EXPECT_TRUE(handler.CurrentQueue().IsActive());
  EXPECT_TRUE(log.Contains("[127.0.0.1:1000] Connection thread started"));
  thread.End();
  EXPECT_FALSE(handler.IsConnected());
  EXPECT_EQ(handler.disconnects, 1);
  EXPECT_EQ(socket.closes, 1);
  EXPECT_TRUE(log.Contains("[127.0.0.1:1000] Connection thread terminated"));
}

TEST_F(ConnectionThreadTest, IdleLineSendsKeepAlivesAndTimesOutAfter3500ms) {
  ASSERT_TRUE(thread.Begin());
  const uint32_t start = clock.NowMs();
  const auto times = KeepAliveTimes(start + 5000);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[0] - start, 1250u);
  EXPECT_LE(times[0] - start, 1260u);
  EXPECT_GE(times[1] - times[0], 1250u);
  EXPECT_LE(times[1] - times[0], 1260u);
  // Every keep-alive announces this end's time-out.
  for (const auto& f : Parse(socket.sent)) EXPECT_EQ(f.param, 3500);
  EXPECT_GE(clock.NowMs() - start, 3500u);
  EXPECT_LE(clock.NowMs() - start, 3510u);
  EXPECT_TRUE(log.Contains("Closing connection due to communication timeout!"));
  EXPECT_TRUE(log.Contains("Keep Alive message sent to prevent connection timeout!"));
}

TEST_F(ConnectionThreadTest, ValidHeaderRestartsTheTimeoutEvenBeforeTheFrameIsWhole) {
  ASSERT_TRUE(thread.Begin());
  const uint32_t start = clock.NowMs();
  EXPECT_EQ(RunUntil(start + 3000), 0u);
  const auto f = Frame(2010, 10001, 100);
  socket.Deliver({f.begin(), f.begin() + 16});  // header only
  const uint32_t ended = RunUntil(start + 10000);
  EXPECT_GE(ended - start, 3000u + 3500u);
  EXPECT_LE(ended - start, 3000u + 3520u);
  EXPECT_TRUE(handler.messages.empty());
}

TEST_F(ConnectionThreadTest, PeerKeepAliveReplacesTheTimeoutAndIsAnnouncedBack) {
  ASSERT_TRUE(thread.Begin());
  socket.Deliver(Frame(kKeepAliveIdentifier, 5000));
  ASSERT_TRUE(thread.RunPass());
  EXPECT_EQ(thread.CommunicationTimeoutMs(), 5000u);
  EXPECT_TRUE(handler.messages.empty()) << "keep-alives are not handed to the handler";
  EXPECT_TRUE(log.Contains("Received Keep Alive ... Auto Disconnect Check Time: 5000"));

  const uint32_t start = clock.NowMs();
  const auto times = KeepAliveTimes(start + 6000);
  ASSERT_FALSE(times.empty());
  for (const auto& f : Parse(socket.sent)) EXPECT_EQ(f.param, 5000);
  EXPECT_GE(clock.NowMs() - start, 4990u);
  EXPECT_LE(clock.NowMs() - start, 5010u);
}

TEST_F(ConnectionThreadTest, KeepAliveAnnouncingZeroDoesNotCloseTheConnection) {
  ASSERT_TRUE(thread.Begin());
  socket.Deliver(Frame(kKeepAliveIdentifier, 0));
  EXPECT_TRUE(thread.RunPass());
  EXPECT_EQ(thread.CommunicationTimeoutMs(), 3500u);
  EXPECT_EQ(RunUntil(clock.NowMs() + 1000), 0u);
}

TEST_F(ConnectionThreadTest, DeliversFramesAndAnswersFromTheQueueInOnePass) {
  ASSERT_TRUE(thread.Begin());
  auto bytes = Frame(1019, 1, 9);
  const auto second = Frame(2010, 10002, 300);
  bytes.insert(bytes.end(), second.begin(), second.end());
  socket.Deliver(bytes);
  const uint8_t sel[4] = {0x10, 0x27, 0x01, 0};
  handler.CurrentQueue().PushCopy(5000, 0, sel, 4);
  handler.CurrentQueue().PushCopy(5002, 0, sel, 4);
  std::vector<uint8_t> big(5000, 1);
  handler.CurrentQueue().PushReference(2001, 77, big.data(), big.size());
  ASSERT_TRUE(thread.RunPass());
  ASSERT_EQ(handler.messages.size(), 2u);
  EXPECT_EQ(handler.messages[1].id, 2010);
  EXPECT_EQ(handler.messages[1].param, 10002);
  EXPECT_EQ(handler.messages[1].length, 300u);
  EXPECT_EQ(handler.polls, 1);
  const auto sent = Parse(socket.sent);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, 5000);
  EXPECT_EQ(sent[1].id, 5002);
  EXPECT_EQ(sent[2].id, 2001);
  EXPECT_EQ(sent[2].param, 77);
  EXPECT_EQ(sent[2].length, 5000u);
  EXPECT_TRUE(handler.CurrentQueue().IsEmpty());
}

// A quiet line is looked at less often, but never later than its keep-alive
// or time-out is due; traffic brings back the short pass.
TEST_F(ConnectionThreadTest, QuietPassesWaitLongerUntilTheNextDueTime) {
  ASSERT_TRUE(thread.Begin());
  const uint32_t start = clock.NowMs();
  ASSERT_TRUE(thread.RunPass());
  EXPECT_EQ(thread.PassSleepMs(), kConnectionIdlePollMs);

  const uint8_t sel[4] = {0x10, 0x27, 0x01, 0};
  handler.CurrentQueue().PushCopy(5000, 0, sel, 4);
  ASSERT_TRUE(thread.RunPass());
  EXPECT_EQ(thread.PassSleepMs(), kConnectionPollMs);
  socket.Deliver(Frame(1019, 1, 9));
  ASSERT_TRUE(thread.RunPass());
  EXPECT_EQ(thread.PassSleepMs(), kConnectionPollMs);

  // 30 ms before the keep-alive is due (the frame just received restarted
  // the time-out, the message sent the keep-alive stopwatch).
  clock.Set(start + kKeepAliveIntervalMs - 30);
  ASSERT_TRUE(thread.RunPass());
  EXPECT_EQ(thread.PassSleepMs(), 30u);
}

TEST_F(ConnectionThreadTest, PartialSendsAreCompletedInOrder) {
  ASSERT_TRUE(thread.Begin());
  std::vector<uint8_t> payload(1000, 7);
  handler.CurrentQueue().PushCopy(2004, 0, payload.data(), payload.size());
  handler.CurrentQueue().PushCopy(5000, 0, payload.data(), 4);
  socket.sendScript = {7, -kWsaWouldBlock, -kWsaWouldBlock, 500, 0, 3};
  const uint32_t before = clock.NowMs();
  ASSERT_TRUE(thread.RunPass());
  const auto sent = Parse(socket.sent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].length, 1000u);
  EXPECT_EQ(sent[1].id, 5000);
  EXPECT_EQ(clock.NowMs() - before, 3u) << "1 ms per would-block and per zero-byte send";
  EXPECT_TRUE(log.Contains("Socket send sent zero bytes"));
}

TEST_F(ConnectionThreadTest, SendBlockedUntilTheTimeoutDropsTheRestAndCloses) {
  ASSERT_TRUE(thread.Begin());
  handler.CurrentQueue().PushCopy(5000, 0, "abcd", 4);
  socket.blockSends = true;
  EXPECT_FALSE(thread.RunPass());
  EXPECT_TRUE(socket.sent.empty());
  EXPECT_TRUE(log.Contains("Closing connection due to communication timeout!"));
}

TEST_F(ConnectionThreadTest, SendFailureEndsTheConnection) {
  ASSERT_TRUE(thread.Begin());
  handler.CurrentQueue().PushCopy(5000, 0, "abcd", 4);
  socket.sendScript = {-kWsaConnReset};
  EXPECT_FALSE(thread.RunPass());
  EXPECT_TRUE(log.Contains("[127.0.0.1:1000] ***ERROR*** Socket send failure: 10054"));
}

TEST_F(ConnectionThreadTest, PartlySentKeepAliveIsCompleted) {
  ASSERT_TRUE(thread.Begin());
  socket.sendScript = {6, -kWsaWouldBlock};
  clock.Advance(1250);
  ASSERT_TRUE(thread.RunPass());
  const auto sent = Parse(socket.sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, kKeepAliveIdentifier);
}

TEST_F(ConnectionThreadTest, ReceiveErrorAndPeerCloseEndTheLoop) {
  ASSERT_TRUE(thread.Begin());
  socket.receiveError = kWsaConnReset;
  EXPECT_FALSE(thread.RunPass());
  EXPECT_TRUE(log.Contains("***ERROR*** Socket receive error: 10054"));

  FakeSocket closedSocket;
  closedSocket.peerClosed = true;
  TestHandler other;
  CConnectionThread second(closedSocket, other, clock);
  ASSERT_TRUE(second.Begin());
  EXPECT_FALSE(second.RunPass());
  second.End();
  EXPECT_EQ(other.disconnects, 1);
}

TEST_F(ConnectionThreadTest, CloseRequestEndsTheConnectionAndDrainsTheQueue) {
  ASSERT_TRUE(thread.Begin());
  MessageQueue sessionQueue;
  handler.SwitchQueue(sessionQueue);
  EXPECT_TRUE(sessionQueue.IsActive());
  EXPECT_FALSE(handler.OwnQueue().IsActive());
  handler.RequestClose();
  EXPECT_EQ(handler.State(), kHandlerStateIdle);
  sessionQueue.PushCopy(5000, 0, "abcd", 4);
  // The pending entry is still sent in the last pass, then the loop ends.
  EXPECT_FALSE(thread.RunPass());
  EXPECT_TRUE(log.Contains("Closing connection by request of Client Handler !"));
  thread.End();
  EXPECT_FALSE(sessionQueue.IsActive());
  EXPECT_EQ(&handler.CurrentQueue(), &handler.OwnQueue());
  EXPECT_FALSE(handler.IsCloseRequested());
}

// A frame that would never fit the send buffer must not block the queue.
TEST(ConnectionThreadBuffers, OversizedMessageIsDroppedAndTheNextOneSent) {
  test::LogCapture log;
  ManualClock clock;
  FakeSocket socket;
  TestHandler handler;
  CConnectionThread thread(socket, handler, clock, 100);
  ASSERT_TRUE(thread.Begin());
  std::vector<uint8_t> payload(200, 1);
  handler.CurrentQueue().PushCopy(2001, 0, payload.data(), payload.size());
  handler.CurrentQueue().PushCopy(5000, 0, payload.data(), 50);  // 70 bytes
  handler.CurrentQueue().PushCopy(5001, 0, payload.data(), 50);  // does not fit after the first
  ASSERT_TRUE(thread.RunPass());
  EXPECT_TRUE(log.Contains("Message ID 2001 dropped"));
  auto sent = Parse(socket.sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 5000);
  ASSERT_TRUE(thread.RunPass());
  sent = Parse(socket.sent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].id, 5001);
  thread.End();
}

// ---------------------------------------------------------------------------
// The byte path over a real loop-back TCP connection.

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

// Reads frames from a blocking socket until `count` arrived (5 s limit).
std::vector<SentFrame> ReadFrames(int fd, size_t count) {
  std::vector<uint8_t> bytes;
  std::vector<SentFrame> frames;
  for (int i = 0; i < 500 && frames.size() < count; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    frames.clear();
    size_t at = 0;
    for (;;) {
      const FrameView v = ExamineFrame({bytes.data() + at, bytes.size() - at});
      if (v.status != FrameStatus::kComplete) break;
      frames.push_back({v.identifier, v.parameter, v.payload.size()});
      at += v.length;
    }
  }
  return frames;
}

class EchoHandler : public CConnectionHandler {
 public:
  void OnMessage(uint16_t id, uint16_t param, std::span<const uint8_t> payload) override {
    CurrentQueue().PushCopy(static_cast<uint16_t>(id + 1), param, payload.data(), payload.size());
  }
};

TEST(ConnectionThreadLoopback, FramesTravelBothWaysAndCloseEndsTheThread) {
  Listener listener;
  CIpSocket socket;
  ASSERT_EQ(socket.ConnectTcp("", 0, "127.0.0.1", listener.Port()), 0);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  CIpSocketConnection connection(socket);
  EchoHandler handler;
  ASSERT_TRUE(StartConnectionThread(handler, connection));
  EXPECT_TRUE(handler.IsConnected());

  // Three frames in one write, the last one split over two writes.
  auto bytes = Frame(1019, 1, 9);
  const auto b = Frame(2010, 2, 30000);
  const auto c = Frame(3000, 3, 250);
  bytes.insert(bytes.end(), b.begin(), b.end());
  bytes.insert(bytes.end(), c.begin(), c.begin() + 100);
  ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::send(peer, c.data() + 100, c.size() - 100, 0), static_cast<ssize_t>(c.size() - 100));

  const auto echoed = ReadFrames(peer, 3);
  ASSERT_EQ(echoed.size(), 3u);
  EXPECT_EQ(echoed[0].id, 1020);
  EXPECT_EQ(echoed[1].id, 2011);
  EXPECT_EQ(echoed[1].length, 30000u);
  EXPECT_EQ(echoed[2].param, 3);

  handler.CloseAndWait();
  EXPECT_FALSE(handler.IsConnected());
  EXPECT_FALSE(socket.IsOpen());
  // Whatever keep-alive may still be in flight, the stream then ends.
  ssize_t n = 1;
  for (int i = 0; i < 100 && n > 0; ++i) {
    uint8_t buf[256];
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    n = ::recv(peer, buf, sizeof(buf), 0);
  }
  EXPECT_EQ(n, 0) << "the panel closed its end";
  ::close(peer);
}

}  // namespace
}  // namespace cp

// A scripted stand-in for the server on 127.0.0.1: it accepts control
// connections, answers the login request as told, sends keep-alives and
// echoes the voice path test. Everything it receives is recorded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/clock.h"
#include "session/protocol/frame.h"
#include "session/protocol/frame_assembler.h"
#include "session/protocol/message_ids.h"

namespace cp::test {

// Manual time for the panel; SleepMs really sleeps so that threads polling
// on it do not run time forward.
class SteppedClock final : public IClock {
 public:
  uint32_t NowMs() const override { return now_.load(); }
  void SleepMs(uint32_t ms) const override { cp::SleepMs(ms); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<uint32_t> now_{1000};
};

// Waits (real time, bounded) until `done` holds.
template <typename F>
bool WaitUntil(F done, int timeoutMs = 5000) {
  for (int i = 0; i < timeoutMs / 2; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// A port on 127.0.0.1 where nothing listens.
inline uint16_t ClosedPort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

enum class FakeServerReply { kAccept, kReject, kSilent };

struct FakeServerOptions {
  FakeServerReply reply = FakeServerReply::kAccept;
  uint8_t rejectCode = 1;
  uint16_t clientNumber = 7;
  uint32_t versionWord = 0x41000CA0;  // 4.1.0.12
  bool answerAudio = true;
  // Frames sent to every new connection right after it is accepted.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> greeting;
};

class FakeServer {
 public:
  using Reply = FakeServerReply;
  using Options = FakeServerOptions;
  struct Message {
    uint16_t id;
    uint16_t param;
    std::vector<uint8_t> payload;
    uint16_t peerPort;  // the panel's local port
  };

  explicit FakeServer(Options options = {}) : options_(options) {
    listen_ = Bound(SOCK_STREAM, &tcpPort_);
    ::listen(listen_, 8);
    udp_ = Bound(SOCK_DGRAM, &udpPort_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_) ::close(c->fd);
    ::close(listen_);
    ::close(udp_);
  }

  uint16_t TcpPort() const { return tcpPort_; }
  uint16_t UdpPort() const { return udpPort_; }
  int Connections() const { return connections_.load(); }
  int AudioTests() const { return audioTests_.load(); }
  // Closes every accepted connection (on the server's own thread).
  void DropConnections() { drop_ = true; }

  std::vector<Message> Received(uint16_t id) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Message> out;
    for (const auto& m : received_)
      if (m.id == id) out.push_back(m);
    return out;
  }
  size_t CountOf(uint16_t id) const { return Received(id).size(); }

 private:
  struct Client : IFrameEvents {
    FakeServer* server = nullptr;
    int fd = -1;
    uint16_t peerPort = 0;
    FrameAssembler assembler;
    void OnFrameHeader() override {}
    void OnFrame(uint16_t id, uint16_t param, std::span<const uint8_t> payload) override {
      server->OnFrame(*this, id, param, payload);
    }
  };

  static int Bound(int type, uint16_t* port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
  }

  static void SendFrame(int fd, uint16_t id, uint16_t param, std::span<const uint8_t> payload) {
    std::vector<uint8_t> f(payload.size() + kFrameOverheadBytes);
    BuildFrame(f, id, param, payload);
    (void)::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
  }

  void OnFrame(Client& c, uint16_t id, uint16_t param, std::span<const uint8_t> payload) {
    if (id == kKeepAliveIdentifier) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      received_.push_back({id, param, {payload.begin(), payload.end()}, c.peerPort});
    }
    if (id != LOGIN_REQUEST) return;
    if (options_.reply == Reply::kAccept) {
      uint8_t response[92] = {};
      WriteLe32(response, options_.versionWord);
      WriteLe16(response + 4, options_.clientNumber);
      const char16_t name[] = u"Desk 7";
      for (size_t i = 0; i < 6; ++i) WriteLe16(response + 8 + 2 * i, name[i]);
      WriteLe16(response + 50, u'Q');
      SendFrame(c.fd, LOGIN_RESPONSE, 0, response);
      SendFrame(c.fd, LOGIN_COMPLETE, 0, {});
    } else if (options_.reply == Reply::kReject) {
      SendFrame(c.fd, LOGIN_REJECTED, 0, {&options_.rejectCode, 1});
    }
  }

  void Run() {
    auto lastKeepAlive = std::chrono::steady_clock::now();
    while (!stop_) {
      if (drop_.exchange(false)) {
        for (auto& c : clients_) ::close(c->fd);
        clients_.clear();
      }
      std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {udp_, POLLIN, 0}};
      for (auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 5);
      if (fds[0].revents & POLLIN) Accept();
      if (fds[1].revents & POLLIN) Audio();
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Read(i - 2);
      }
      std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->fd < 0; });
      if (std::chrono::steady_clock::now() - lastKeepAlive > std::chrono::milliseconds(500)) {
        lastKeepAlive = std::chrono::steady_clock::now();
        for (auto& c : clients_) SendFrame(c->fd, kKeepAliveIdentifier, 3500, {});
      }
    }
  }

  void Accept() {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    const int fd = ::accept(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    if (fd < 0) return;
    auto c = std::make_unique<Client>();
    c->server = this;
    c->fd = fd;
    c->peerPort = ntohs(a.sin_port);
    c->assembler.Allocate();
    for (const auto& [id, payload] : options_.greeting) SendFrame(fd, id, 0, payload);
    clients_.push_back(std::move(c));
    ++connections_;
  }

  void Read(size_t index) {
    Client& c = *clients_[index];
    const auto space = c.assembler.FreeSpace();
    const ssize_t n = ::recv(c.fd, space.data(), space.size(), 0);
    if (n <= 0) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    c.assembler.Commit(static_cast<size_t>(n), c, "fake server");
  }

  void Audio() {
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n =
        ::recvfrom(udp_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    ++audioTests_;
    if (options_.answerAudio) {
      ::sendto(udp_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Options options_;
  int listen_ = -1;
  int udp_ = -1;
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;  // server thread only
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> audioTests_{0};
  mutable std::mutex lock_;
  std::vector<Message> received_;
};

}  // namespace cp::test

#include "tools/stavrel-sim/net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/stavrel-sim/panel_voice.h"
#include "tools/stavrel-sim/ready_file.h"

namespace cp::sim {
namespace {

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

Endpoint FromSockaddr(const sockaddr_in& a) {
  Endpoint e;
  std::memcpy(e.address.data(), &a.sin_addr.s_addr, 4);
  e.port = ntohs(a.sin_port);
  return e;
}

sockaddr_in ToSockaddr(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr.s_addr, e.address.data(), 4);
  a.sin_port = htons(e.port);
  return a;
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// A bound socket of `type`; -1 with `error` set on failure.
int BindSocket(int type, const std::string& address, uint16_t port, std::string& error) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    error = "'" + address + "' is not an IPv4 address";
    return -1;
  }
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ErrnoText("socket");
    return -1;
  }
  const int one = 1;
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0)) {
    error = ErrnoText(("bind " + address + ":" + std::to_string(port)).c_str());
    close(fd);
    return -1;
  }
  SetNonBlocking(fd);
  return fd;
}

}  // namespace

NetServer::~NetServer() {
  CloseAll();
  for (int fd : {listenFd_, voiceFd_, controlFd_}) {
    if (fd >= 0) close(fd);
  }
}

bool NetServer::Open(const NetOptions& options, std::string& error) {
  listenFd_ = BindSocket(SOCK_STREAM, options.bindAddress, options.port, error);
  if (listenFd_ < 0) return false;
  tcpPort_ = LocalPort(listenFd_);

  const uint16_t wantedAudio = options.audioPort.value_or(tcpPort_);
  voiceFd_ = BindSocket(SOCK_DGRAM, options.bindAddress, wantedAudio, error);
  if (voiceFd_ < 0 && !options.audioPort) {
    // The TCP port's number is taken for UDP: any free port will do.
    events_.Event("audio port " + std::to_string(wantedAudio) + " unavailable (" + error +
                  "), using any free port");
    voiceFd_ = BindSocket(SOCK_DGRAM, options.bindAddress, 0, error);
  }
  if (voiceFd_ < 0) return false;
  audioPort_ = LocalPort(voiceFd_);

  if (options.controlPort) {
    controlFd_ = BindSocket(SOCK_STREAM, "127.0.0.1", *options.controlPort, error);
    if (controlFd_ < 0) return false;
    controlPort_ = LocalPort(controlFd_);
  }
  core_.SetPorts(tcpPort_, audioPort_);
  if (!options.readyFile.empty() &&
      !WriteReadyFile(options.readyFile, ReadyFileText(tcpPort_, audioPort_, controlPort_),
                      error)) {
    error = "writing the ready file: " + error;
    return false;
  }
  return true;
}

void NetServer::Run(const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_acquire) && !core_.QuitRequested()) {
    if (!Step(kPollIntervalMs)) break;
  }
  // Send what a final command queued (for example the answer to "quit").
  for (auto& [fd, client] : controlClients_) {
    if (!client.out.empty()) send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
  }
  CloseAll();
}

bool NetServer::Step(int maxWaitMs) {
  std::vector<pollfd>& fds = pollFds_;
  fds.clear();
  fds.push_back({listenFd_, POLLIN, 0});
  fds.push_back({voiceFd_, POLLIN, 0});
  if (controlFd_ >= 0) fds.push_back({controlFd_, POLLIN, 0});
  for (const auto& [id, fd] : panelFds_) {
    const std::vector<uint8_t>* out = core_.Outbound(id);
    const short events = static_cast<short>(POLLIN | (out && !out->empty() ? POLLOUT : 0));
    fds.push_back({fd, events, 0});
  }
  for (const auto& [fd, client] : controlClients_) {
    fds.push_back({fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
  }
  // Voice frames may be due sooner than the poll interval.
  const auto wait =
      static_cast<int>(core_.MsUntilVoiceDue(static_cast<uint32_t>(std::max(maxWaitMs, 0))));
  if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
    events_.Event(ErrnoText("poll"));
    return false;
  }
  AcceptPanels();
  ReadVoice();
  if (controlFd_ >= 0) AcceptControl();
  for (const auto& [id, fd] : std::map<int, int>(panelFds_)) ReadPanel(id, fd);
  for (auto& [fd, client] : controlClients_) ReadControl(client);
  core_.Poll();
  SendVoice();
  FlushPanels();
  for (auto it = controlClients_.begin(); it != controlClients_.end();) {
    ControlClient& client = it->second;
    while (!client.out.empty()) {
      const ssize_t n = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        client.closing = true;
        client.out.clear();
        break;
      }
      client.out.erase(0, static_cast<size_t>(n));
    }
    if (client.closing && client.out.empty()) {
      close(client.fd);
      it = controlClients_.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

void NetServer::SendVoice() {
  for (const VoiceDatagramOut& d : core_.TakeVoiceOutput()) {
    const sockaddr_in to = ToSockaddr(d.to);
    sendto(voiceFd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }
}

void NetServer::AcceptPanels() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    const int fd =
        accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    sockaddr_in local{};
    len = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const int id = core_.Open(FromSockaddr(peer), FromSockaddr(local));
    if (id < 0) {
      close(fd);
      continue;
    }
    panelFds_[id] = fd;
  }
}

void NetServer::AcceptControl() {
  for (;;) {
    const int fd = accept4(controlFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (controlClients_.size() >= 8) {
      close(fd);
      continue;
    }
    controlClients_[fd].fd = fd;
  }
}

void NetServer::ReadPanel(int id, int fd) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      core_.Receive(id, std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    ClosePanel(id, n == 0 ? "closed by the panel" : ErrnoText("receive error"));
    return;
  }
}

void NetServer::ReadVoice() {
  uint8_t buffer[kMaxVoiceDatagramBytes + 1];
  for (int i = 0; i < 256; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n =
        recvfrom(voiceFd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    const Endpoint source = FromSockaddr(from);
    const auto answer =
        core_.Datagram(source, std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
    if (answer) {
      const sockaddr_in to = ToSockaddr(source);
      sendto(voiceFd_, answer->data(), answer->size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
    }
  }
}

void NetServer::ReadControl(ControlClient& client) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(client.fd, buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (n <= 0) {
      client.closing = true;
      break;
    }
    client.in.append(buffer, static_cast<size_t>(n));
  }
  size_t end;
  while ((end = client.in.find('\n')) != std::string::npos) {
    std::string line = client.in.substr(0, end);
    client.in.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    client.out += core_.Control(line);
  }
  if (client.in.size() > kMaxControlLineBytes) {
    client.out += "ERROR line longer than " + std::to_string(kMaxControlLineBytes) + " bytes\n";
    client.in.clear();
    client.closing = true;
  }
}

void NetServer::FlushPanels() {
  for (const auto& [id, fd] : std::map<int, int>(panelFds_)) {
    const std::vector<uint8_t>* out = core_.Outbound(id);
    bool failed = false;
    while (out != nullptr && !out->empty()) {
      const ssize_t n = send(fd, out->data(), out->size(), MSG_NOSIGNAL);
      if (n > 0) {
        core_.Written(id, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      failed = true;
      break;
    }
    if (failed) {
      ClosePanel(id, ErrnoText("send failure"));
    } else if (core_.WantsClose(id)) {
      ClosePanel(id, "closed by the server");
    }
  }
}

void NetServer::ClosePanel(int id, const std::string& reason) {
  auto it = panelFds_.find(id);
  if (it == panelFds_.end()) return;
  close(it->second);
  panelFds_.erase(it);
  core_.Close(id, reason);
}

void NetServer::CloseAll() {
  while (!panelFds_.empty()) ClosePanel(panelFds_.begin()->first, "server stopping");
  for (auto& [fd, client] : controlClients_) close(fd);
  controlClients_.clear();
}

}  // namespace cp::sim

#include "panel/headless/headless_control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/log.h"

namespace cp {

struct CControlSocketServer::Client {
  int fd = -1;
  std::string input;
  bool skipping = false;  // the rest of an overlong line is being skipped
  std::string output;
};

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folder exists (or is made, 0700), belongs to us and nobody else can
// put or replace files in it.
bool CheckFolder(const std::string& folder, std::string& error) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0700) != 0 ||
        ::lstat(folder.c_str(), &st) != 0) {
      error = "cannot create the folder " + folder + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = "the folder " + folder + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "the folder " + folder + " is writable by others";
    return false;
  }
  return true;
}

}  // namespace

std::string ControlErrorJson(const std::string& text) {
  return nlohmann::json{{"error", text}}.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

std::string ControlReplyJson(const std::string& text) {
  return nlohmann::json{{"reply", text}}.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

CControlSocketServer::CControlSocketServer() = default;

CControlSocketServer::~CControlSocketServer() {
  Close();
}

bool CControlSocketServer::Open(const std::string& path, std::string& error) {
  Close();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    error = "the control socket path must have 1 to " +
            std::to_string(sizeof(address.sun_path) - 1) + " characters";
    return false;
  }
  if (!CheckFolder(FolderOf(path), error)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      error = path + " exists and is not a socket of this user";
      return false;
    }
    ::unlink(path.c_str());  // left behind by an earlier run
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot create the control socket: ") + std::strerror(errno);
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // Owner-only from the moment it exists: the folder admits nobody else and
  // the socket is narrowed before it listens.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  listen_ = fd;
  path_ = path;
  return true;
}

void CControlSocketServer::Close() {
  for (auto& c : clients_) ::close(c->fd);
  clients_.clear();
  if (listen_ >= 0) {
    ::close(listen_);
    listen_ = -1;
    ::unlink(path_.c_str());
  }
}

std::vector<int> CControlSocketServer::WaitHandles() const {
  std::vector<int> fds;
  if (listen_ < 0) return fds;
  fds.push_back(listen_);
  for (const auto& c : clients_) fds.push_back(c->fd);
  return fds;
}

void CControlSocketServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (clients_.size() >= kControlMaxClients) {
      const std::string busy = ControlErrorJson("too many control clients") + "\n";
      (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Client>();
    c->fd = fd;
    clients_.push_back(std::move(c));
  }
}

bool CControlSocketServer::Queue(Client& client, const std::string& jsonLine) {
  if (client.output.size() + jsonLine.size() + 1 > kControlOutputMaxBytes) {
    LogMessage("Control socket: a client stopped reading; it is dropped");
    return false;
  }
  client.output += jsonLine;
  client.output += '\n';
  return Flush(client);
}

bool CControlSocketServer::Flush(Client& client) {
  while (!client.output.empty()) {
    const ssize_t n =
        ::send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      client.output.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// False when the client is gone (closed, failed or dropped).
bool CControlSocketServer::ReadClient(Client& client, const Handler& handler) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char ch = buffer[i];
      if (ch == '\n') {
        if (client.skipping) {
          client.skipping = false;
        } else {
          std::string line;
          line.swap(client.input);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          for (const std::string& reply : handler(line)) {
            if (!Queue(client, reply)) return false;
          }
        }
        continue;
      }
      if (client.skipping) continue;
      client.input.push_back(ch);
      if (client.input.size() > kControlLineMaxBytes) {
        client.input.clear();
        client.skipping = true;
        if (!Queue(client, ControlErrorJson("line longer than " +
                                            std::to_string(kControlLineMaxBytes) + " bytes"))) {
          return false;
        }
      }
    }
  }
}

void CControlSocketServer::Service(const Handler& handler) {
  if (listen_ < 0) return;
  Accept();
  for (size_t i = 0; i < clients_.size();) {
    Client& c = *clients_[i];
    if (!ReadClient(c, handler) || !Flush(c)) {
      ::close(c.fd);
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

void CControlSocketServer::Broadcast(const std::string& jsonLine) {
  for (size_t i = 0; i < clients_.size();) {
    if (!Queue(*clients_[i], jsonLine)) {
      ::close(clients_[i]->fd);
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

}  // namespace cp

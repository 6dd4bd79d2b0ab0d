/*
 * Serves a Unix-domain stream socket on which local clients send command lines and receive JSON
 * lines. Open checks the folder, takes a lock file, clears away a stale socket and then binds and
 * listens; Close removes the socket first and the lock after it. Between the two, Service accepts
 * clients, feeds their complete lines to the handler and queues its replies, while Broadcast
 * queues one line for each client. Sends and receives do not block: unsent output waits in the
 * Client, and one that falls too far behind or fails is closed and erased.
 */
#include "panel/headless/headless_control_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/log.h"

namespace cp {

// Buffers of one connection. input holds the unfinished line without its newline, output the bytes
// the kernel has not yet accepted. Whoever erases a client from clients_ must close fd first, as
// there is no destructor to do it.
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

// With indent -1 the object stays on one line and newlines inside the text are escaped, which the
// line-based protocol relies on. The replace handler substitutes invalid UTF-8, where dump would
// otherwise throw.
std::string ControlErrorJson(const std::string& text) {
  return nlohmann::json{{"error", text}}.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

std::string ControlReplyJson(const std::string& text) {
  return nlohmann::json{{"reply", text}}.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

// Defined here, like the destructor, because Client is an incomplete type until its definition
// above and clients_ owns its elements through unique_ptr.
CControlSocketServer::CControlSocketServer() = default;

CControlSocketServer::~CControlSocketServer() {
  Close();
}

bool CControlSocketServer::Lock(const std::string& lockPath, std::string& error) {
  // The holder removes the lock file at its end; a lock taken on a file that
  // is no longer the one at the path is taken again on the new one.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot open the lock file " + lockPath + ": " + std::strerror(errno);
      return false;
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
      error = lockPath + " is not a lock file of this user";
      ::close(fd);
      return false;
    }
    if ((held.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
      error = "cannot make the lock file " + lockPath + " owner-only: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      error = e == EWOULDBLOCK
                  ? "another panel is serving the control socket (it holds " + lockPath + ")"
                  : "cannot lock " + lockPath + ": " + std::strerror(e);
      return false;
    }
    struct stat now {};
    // Between open and flock the former holder may have unlinked the file; the lock then sits on a
    // nameless inode while a newcomer locks a fresh file at the same path. Equal device and inode
    // numbers show that the path still leads to the locked file.
    if (::lstat(lockPath.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino) {
      lockFd_ = fd;
      lockPath_ = lockPath;
      return true;
    }
    ::close(fd);  // removed or replaced while we waited for it
  }
  error = "the lock file " + lockPath + " keeps changing";
  return false;
}

// Unlinking comes before closing: closing first would release the lock, and another panel could
// take it on a file that is then deleted. Does nothing when no lock is held.
void CControlSocketServer::Unlock() {
  if (lockFd_ < 0) return;
  // Removed while still held, and only when it is still ours.
  struct stat held {};
  struct stat now {};
  if (::fstat(lockFd_, &held) == 0 && ::lstat(lockPath_.c_str(), &now) == 0 &&
      now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
    ::unlink(lockPath_.c_str());
  }
  ::close(lockFd_);
  lockFd_ = -1;
  lockPath_.clear();
}

bool CControlSocketServer::Open(const std::string& path, std::string& error) {
  Close();
  sockaddr_un address{};
  // The limit leaves room for the terminating zero, which the zero-initialised address supplies:
  // with a sun_path of 108 bytes the longest path is 107.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    error = "the control socket path must have 1 to " +
            std::to_string(sizeof(address.sun_path) - 1) + " characters";
    return false;
  }
  if (!CheckFolder(FolderOf(path), error)) return false;
  // Taken before the old socket is examined, so two panels starting together on one path cannot
  // both judge it stale and unlink each other's.
  if (!Lock(path + ".lock", error)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // For failures after Lock: releases it, so a failed Open leaves no lock held. The message is
  // built before the call, so Unlock cannot spoil the errno it quotes.
  const auto fail = [this, &error](std::string text) {
    error = std::move(text);
    Unlock();
    return false;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      return fail(path + " exists and is not a socket of this user");
    }
    // A socket somebody still listens on is never taken over; only one that
    // refuses connections is left over from an earlier run.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return fail(std::string("cannot create a socket: ") + std::strerror(errno));
    const int answered =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int e = errno;
    ::close(probe);
    // EAGAIN comes from a listener whose queue is full, so it shows that somebody is there just as
    // a successful connect does.
    if (answered == 0 || e == EAGAIN || e == EINPROGRESS) {
      return fail("another program is listening on " + path);
    }
    if (e != ECONNREFUSED && e != ENOENT) {
      return fail("cannot tell whether " + path + " is in use: " + std::strerror(e));
    }
    ::unlink(path.c_str());  // left behind by an earlier run
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("cannot create the control socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int e = errno;
    ::close(fd);
    return fail("cannot listen on " + path + ": " + std::strerror(e));
  }
  struct stat bound {};
  if (::lstat(path.c_str(), &bound) != 0) {
    const int e = errno;
    ::close(fd);
    return fail("cannot find the socket " + path + " just made: " + std::strerror(e));
  }
  // Owner-only from the moment it exists: the folder admits nobody else and
  // the socket is narrowed before it listens.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const int e = errno;
    ::close(fd);
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == bound.st_dev &&
        now.st_ino == bound.st_ino) {
      ::unlink(path.c_str());
    }
    return fail("cannot listen on " + path + ": " + std::strerror(e));
  }
  // The members are set once nothing can fail any more, so Close does not meet a half-opened
  // socket; device and inode let it recognise its own.
  listen_ = fd;
  path_ = path;
  socketDevice_ = bound.st_dev;
  socketInode_ = bound.st_ino;
  return true;
}

void CControlSocketServer::Close() {
  for (auto& c : clients_) ::close(c->fd);
  clients_.clear();
  if (listen_ >= 0) {
    ::close(listen_);
    listen_ = -1;
    // Only the socket this panel bound: whatever replaced it is not ours.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socketDevice_ &&
        st.st_ino == socketInode_) {
      ::unlink(path_.c_str());
    }
  }
  Unlock();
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
    // A surplus client is accepted and then closed, because leaving it in the queue would keep the
    // listening descriptor readable and end each wait at once.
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

// False tells the caller to close and erase the client; this function does neither. The 1 counts
// the newline added below.
bool CControlSocketServer::Queue(Client& client, const std::string& jsonLine) {
  if (client.output.size() + jsonLine.size() + 1 > kControlOutputMaxBytes) {
    LogMessage("Control socket: a client stopped reading; it is dropped");
    return false;
  }
  client.output += jsonLine;
  client.output += '\n';
  return Flush(client);
}

// True means sent or still waiting for room in the kernel's buffer, false a broken connection.
// MSG_NOSIGNAL turns a vanished reader into an error return instead of a SIGPIPE that would by
// default end the process.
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
        // Skipping lasts until the newline, so an overlong line brings one error however long it
        // is.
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
    // Flush gets a turn even without new input, to send output left from an earlier pass. After an
    // erase the index stays, as the next client has moved into its place.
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

// The headless panel's local control socket: a Unix stream socket on which
// programs of the same user send the console's commands, one a line, and
// receive the replies and every event as JSON lines.
//
// The socket is owner-only: its folder must belong to the user and must not
// be writable by anyone else (it is created 0700 when missing), and the
// socket itself is 0600. One panel owns a path at a time: it holds an
// exclusive lock on "PATH.lock" (0600) for as long as the socket is open, a
// second panel given the same path is refused while the first runs, and the
// socket is removed at the end only when it is still the one this panel
// bound. Everything runs on the owner's thread without
// blocking: a line longer than kControlLineMaxBytes gets an error reply and
// is skipped; a client whose unsent output grows past kControlOutputMaxBytes
// (it stopped reading) is dropped, never waited for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cp {

inline constexpr size_t kControlLineMaxBytes = 1024;
inline constexpr size_t kControlOutputMaxBytes = 256 * 1024;
inline constexpr size_t kControlMaxClients = 16;

class CControlSocketServer {
 public:
  // Answers one command line of a client: the JSON lines (without newline)
  // to send back to that client.
  using Handler = std::function<std::vector<std::string>(const std::string& line)>;

  CControlSocketServer();
  ~CControlSocketServer();
  CControlSocketServer(const CControlSocketServer&) = delete;
  CControlSocketServer& operator=(const CControlSocketServer&) = delete;

  // Listens on `path`; false with `error` set when the folder is not safe,
  // another panel serves the path (it holds the lock, or a socket there
  // accepts connections) or the socket cannot be made. A stale socket of an
  // earlier run (nobody listening) is replaced.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return listen_ >= 0; }
  const std::string& Path() const { return path_; }

  // The descriptors to wait on for reading (the listener and every client).
  std::vector<int> WaitHandles() const;
  // Accepts new clients, reads their lines (calling `handler` for each),
  // and writes what is pending. Never blocks.
  void Service(const Handler& handler);
  // Queues `jsonLine` for every client and writes what it can.
  void Broadcast(const std::string& jsonLine);
  size_t ClientCount() const { return clients_.size(); }
  void Close();

 private:
  struct Client;
  void Accept();
  bool ReadClient(Client& client, const Handler& handler);
  bool Queue(Client& client, const std::string& jsonLine);
  bool Flush(Client& client);

  bool Lock(const std::string& lockPath, std::string& error);
  void Unlock();

  int listen_ = -1;
  std::string path_;
  int lockFd_ = -1;
  std::string lockPath_;
  // The socket file this panel bound, to tell it from one put in its place.
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
};

// {"error":"<text>"} and {"reply":"<text>"} as the socket sends them.
std::string ControlErrorJson(const std::string& text);
std::string ControlReplyJson(const std::string& text);

}  // namespace cp

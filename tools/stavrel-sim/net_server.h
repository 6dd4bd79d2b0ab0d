// The simulator's sockets: the TCP listener for panels, the UDP voice
// socket, the optional control listener (always on 127.0.0.1), and one
// poll loop that moves bytes between them and the core.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include "tools/stavrel-sim/event_sink.h"
#include "tools/stavrel-sim/sim_core.h"

namespace cp::sim {

struct NetOptions {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 1000;                 // 0: any free port
  std::optional<uint16_t> audioPort;    // default: the TCP port's number
  std::optional<uint16_t> controlPort;  // no control interface unless given; 0: any free port
  std::string readyFile;                // written once listening, when not empty
};

// Longest control line accepted; a longer one ends that control connection.
inline constexpr size_t kMaxControlLineBytes = 4096;
inline constexpr int kPollIntervalMs = 10;

class NetServer {
 public:
  NetServer(SimCore& core, EventSink& events) : core_(core), events_(events) {}
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // Binds every socket and tells the core its ports; writes the ready file.
  bool Open(const NetOptions& options, std::string& error);
  uint16_t TcpPort() const { return tcpPort_; }
  uint16_t AudioPort() const { return audioPort_; }
  uint16_t ControlPort() const { return controlPort_; }

  // Serves until `stop` is set or the control interface asks to quit; then
  // closes every connection.
  void Run(const std::atomic<bool>& stop);
  // One pass of Run: waits up to `maxWaitMs` (less when a voice frame is due
  // sooner), then serves every socket and the core's timers. False on a
  // failing poll.
  bool Step(int maxWaitMs);

 private:
  struct ControlClient {
    int fd = -1;
    std::string in;
    std::string out;
    bool closing = false;
  };

  void AcceptPanels();
  void AcceptControl();
  void ReadPanel(int id, int fd);
  void ReadVoice();
  void ReadControl(ControlClient& client);
  void FlushPanels();
  void SendVoice();
  void ClosePanel(int id, const std::string& reason);
  void CloseAll();

  SimCore& core_;
  EventSink& events_;
  int listenFd_ = -1;
  int voiceFd_ = -1;
  int controlFd_ = -1;
  uint16_t tcpPort_ = 0;
  uint16_t audioPort_ = 0;
  uint16_t controlPort_ = 0;
  std::map<int, int> panelFds_;                  // connection id -> socket
  std::map<int, ControlClient> controlClients_;  // socket -> client
  std::vector<pollfd> pollFds_;
};

}  // namespace cp::sim

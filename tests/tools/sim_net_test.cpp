// The simulator over real loop-back sockets: in-process with its control
// interface, and as the program with its ready file and signal handling.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/paths.h"

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "runtime/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/sim_test_support.h"
#include "tools/stavrel-sim/command_line.h"
#include "tools/stavrel-sim/net_server.h"

namespace cp::sim::test {
namespace {

constexpr int kWaitMs = 5000;

int ConnectTcp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

// A panel's end of the control connection, reassembling frames itself.
class RawPanel {
 public:
  explicit RawPanel(uint16_t port) : fd_(ConnectTcp(port)) {}
  ~RawPanel() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }

  void Send(uint16_t id, uint16_t param, const std::vector<uint8_t>& payload = {}) {
    const std::vector<uint8_t> bytes = FrameBytes(id, param, payload);
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // The next frame other than a keep-alive; nullopt on time-out or close.
  std::optional<Frame> Next(int timeoutMs = kWaitMs) {
    const uint32_t start = SystemClock::Instance().NowMs();
    for (;;) {
      const FrameView v = ExamineFrame(buffer_);
      if (v.status == FrameStatus::kComplete) {
        Frame f{v.identifier, v.parameter, {v.payload.begin(), v.payload.end()}};
        buffer_.erase(buffer_.begin(), buffer_.begin() + v.length);
        if (f.id != 0xFFFF) return f;
        continue;
      }
      const int left = timeoutMs - static_cast<int>(SystemClock::Instance().NowMs() - start);
      if (left <= 0 || !WaitReadable(fd_, left)) return std::nullopt;
      uint8_t chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  // Frames up to and including the first one with `id`.
  std::vector<Frame> Until(uint16_t id) {
    std::vector<Frame> frames;
    while (auto f = Next()) {
      frames.push_back(*f);
      if (f->id == id) break;
    }
    return frames;
  }

  bool ClosedByPeer() {
    while (WaitReadable(fd_, kWaitMs)) {
      uint8_t chunk[4096];
      if (recv(fd_, chunk, sizeof(chunk), 0) <= 0) return true;
    }
    return false;
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
};

// The 2-byte path test to the audio port; true when anything comes back.
bool VoicePathTest(uint16_t audioPort, uint16_t client) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(audioPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t test[2] = {static_cast<uint8_t>(client), static_cast<uint8_t>(client >> 8)};
  sendto(fd, test, sizeof(test), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const bool answered = WaitReadable(fd, kWaitMs);
  close(fd);
  return answered;
}

std::string ControlCommand(uint16_t port, const std::string& line) {
  const int fd = ConnectTcp(port);
  if (fd < 0) return "no connection";
  const std::string text = line + "\n";
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string answer;
  while (answer.find("OK") == std::string::npos && answer.find("ERROR") == std::string::npos &&
         WaitReadable(fd, kWaitMs)) {
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string SimulatorProgram() {
  return cp::test::BinDir() + "/stavrel-sim";
}

const std::vector<uint8_t> kCompatibilityRequest = {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0, 0x10};

TEST(SimNet, PanelsLogInOverLoopBackAndTheControlInterfaceDrivesThem) {
  CollectingSink events;
  SimCore core(DemoConfig(), SystemClock::Instance(), events);
  NetServer server(core, events);
  NetOptions options;
  options.port = 0;
  options.controlPort = 0;
  std::string error;
  ASSERT_TRUE(server.Open(options, error)) << error;
  EXPECT_NE(server.TcpPort(), 0);
  EXPECT_NE(server.ControlPort(), 0);
  std::atomic<bool> stop{false};
  std::thread loop([&] { server.Run(stop); });

  {
    RawPanel demo(server.TcpPort());
    ASSERT_TRUE(demo.Connected());
    EXPECT_EQ(demo.Next()->id, 0) << "the server announces itself";
    demo.Send(1, 0, kCompatibilityRequest);
    EXPECT_EQ(demo.Next()->id, 2);
    demo.Send(1000, 0, LoginRequestBytes("demo", "demo"));
    const std::vector<Frame> login = demo.Until(1002);
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(login.front().id, 1001);
    EXPECT_EQ(login.back().id, 1002);
    const Frame* addresses = FindFrame(login, 2005);
    ASSERT_NE(addresses, nullptr);
    const uint16_t audioPort = Le16(addresses->payload, 0);
    EXPECT_EQ(audioPort, server.AudioPort());
    EXPECT_TRUE(VoicePathTest(audioPort, 1));

    RawPanel panel2(server.TcpPort());
    panel2.Send(1000, 0, LoginRequestBytes("panel2", "panel2"));
    panel2.Until(1002);
    const std::vector<Frame> states = demo.Until(3000);
    ASSERT_FALSE(states.empty());
    // Clients 1 and 2, and the video gateway's camera 5.
    EXPECT_EQ(states.back().payload.at(0), 0x26) << "clients 1, 2 and 5 online";

    panel2.Send(5000, 0, SelectorBytes(10001, 1));
    const std::vector<Frame> lit = demo.Until(1011);
    ASSERT_FALSE(lit.empty());
    EXPECT_EQ(Le16(lit.back().payload, 0), 10002);

    const std::string status = ControlCommand(server.ControlPort(), "status");
    EXPECT_NE(status.find("client 2 'panel2' talk [10001]"), std::string::npos) << status;
    EXPECT_EQ(ControlCommand(server.ControlPort(), "kick demo").substr(0, 2), "OK");
    EXPECT_TRUE(demo.ClosedByPeer());

    RawPanel rejected(server.TcpPort());
    rejected.Send(1000, 0, LoginRequestBytes("demo", "wrong"));
    const std::vector<Frame> answer = rejected.Until(1007);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().payload, std::vector<uint8_t>{1});
    EXPECT_TRUE(rejected.ClosedByPeer());
  }
  EXPECT_EQ(ControlCommand(server.ControlPort(), "quit"), "OK quitting\n");
  loop.join();
  EXPECT_TRUE(events.Contains("disconnect"));
}

TEST(SimNet, ProgramWritesItsReadyFileServesAndStopsOnSigterm) {
  const std::string program = SimulatorProgram();
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " not built";
  cp::test::TempDir dir;
  const std::string ready = dir.File("ready");
  const std::string out = dir.File("out.txt");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    execl(program.c_str(), "stavrel-sim", "--port", "0", "--ready-file", ready.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::map<std::string, int> ports;
  for (int i = 0; i < 500 && ports.size() < 3; ++i) {
    std::ifstream in(ready);
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) ports[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    }
    if (ports.size() < 3) SleepMs(10);
  }
  ASSERT_EQ(ports.size(), 3u) << "no ready file";
  EXPECT_EQ(ports["audio_port"], ports["tcp_port"]) << "the voice port defaults to the TCP port";
  EXPECT_EQ(ports["control_port"], 0);
  {
    RawPanel panel(static_cast<uint16_t>(ports["tcp_port"]));
    panel.Send(1000, 0, LoginRequestBytes("panel2", "panel2"));
    EXPECT_EQ(panel.Until(1002).back().id, 1002);
    EXPECT_TRUE(VoicePathTest(static_cast<uint16_t>(ports["audio_port"]), 2));
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream log(out);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("login accepted: 'panel2'"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("voice path test"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("stopped"), std::string::npos) << text.str();
}

TEST(SimNet, CommandLine) {
  CommandLine c;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--port", "0", "--audio-port", "5000", "--bind", "0.0.0.0",
                                "--control-port", "7000", "--config", "x.json"},
                               c, error))
      << error;
  EXPECT_EQ(c.net.port, 0);
  EXPECT_EQ(c.net.audioPort, 5000);
  EXPECT_EQ(c.net.controlPort, 7000);
  EXPECT_EQ(c.net.bindAddress, "0.0.0.0");
  EXPECT_EQ(c.configFile, "x.json");
  CommandLine defaults;
  ASSERT_TRUE(ParseCommandLine({}, defaults, error));
  EXPECT_EQ(defaults.net.port, 1000);
  EXPECT_FALSE(defaults.net.audioPort.has_value());
  EXPECT_FALSE(defaults.net.controlPort.has_value());
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--port"}, {"--bind", "host"}, {"--frobnicate", "1"}, {"stray"}}) {
    EXPECT_FALSE(ParseCommandLine(bad, c, error)) << bad[0];
  }
}

}  // namespace
}  // namespace cp::sim::test

// Header-only: test programs are built from *_test.cpp files alone.
// Runs the built panel and simulator as child processes inside a network
// namespace of their own: loop-back up and one end of a veth pair with
// 10.77.0.1/24 as the panel's network card, the simulator on 127.0.0.1.
// Needs root (CI runs as root); the tests skip with the reason otherwise.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/panel/panel_run.h"
#include "tests/support/paths.h"

namespace cp::test {

using SteadyClock = std::chrono::steady_clock;

inline int RemainingMs(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A child process with its standard output read line by line. It runs with
// the environment given plus the test process's sanitizer options (the
// simulator, the panels and the sound tools alike).
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // the sanitizer options are added
    int netnsFd = -1;              // joins this network namespace before exec
    bool pipeStdin = false;        // else /dev/null
    std::string stderrPath;        // else inherited
    std::string stdoutPath;        // else read through a pipe
  };

  explicit ChildProcess(Options options) {
    int out[2];
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (options.pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    AddSanitizerEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& e : options.env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (options.netnsFd >= 0 && ::setns(options.netnsFd, CLONE_NEWNET) != 0) ::_exit(125);
      const int input = options.pipeStdin ? in[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(input, STDIN_FILENO);
      if (options.stdoutPath.empty()) {
        ::dup2(out[1], STDOUT_FILENO);
      } else {
        const int file = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) ::dup2(file, STDOUT_FILENO);
      }
      if (!options.stderrPath.empty()) {
        const int err = ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    if (options.pipeStdin) {
      ::close(in[0]);
      in_ = in[1];
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  void Write(const std::string& text) {
    if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
  }
  void Signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }

  // Waits until `count` lines containing `text` have been printed.
  bool WaitFor(const std::string& text, int count = 1, int timeoutMs = 20000) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (Count(text) < count) {
      if (!Pump(RemainingMs(deadline))) return Count(text) >= count;
    }
    return true;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  // Index of the first line containing `text`, or -1.
  int IndexOf(const std::string& text) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  std::string Output() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

  // Exit code, or -1 when it did not end in time (it is killed then) or was
  // ended by a signal.
  int Wait(int timeoutMs = 20000) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        while (Pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (RemainingMs(deadline) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      Pump(20);
    }
  }

 private:
  // Reads what is there within `timeoutMs`; false at the end of output or on time-out.
  bool Pump(int timeoutMs) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof(buffer));
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool exited_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
};

// The network namespace, held open by a sleeping process inside it.
class TestNetwork {
 public:
  TestNetwork() {
    if (::geteuid() != 0) {
      problem_ = "needs root to create a network namespace";
      return;
    }
    ChildProcess::Options o;
    o.argv = {"/usr/bin/unshare", "-n", "/bin/sh", "-c",
              "ip link set lo up && ip link add v0 type veth peer name v1 && "
              "ip addr add 10.77.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up && "
              "echo ready && exec sleep 100000"};
    o.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    holder_ = std::make_unique<ChildProcess>(o);
    if (!holder_->Started() || !holder_->WaitFor("ready", 1, 10000)) {
      problem_ = "unshare -n with a veth pair is not available here";
      return;
    }
    fd_ = ::open(("/proc/" + std::to_string(holder_->Pid()) + "/ns/net").c_str(),
                 O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) problem_ = "cannot open the namespace of the holder process";
  }
  ~TestNetwork() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ready() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }
  int Fd() const { return fd_; }

  // A TCP connection to 127.0.0.1:port inside the namespace (-1 on failure).
  int ConnectInside(uint16_t port) const {
    int fd = -1;
    std::thread([&] {
      if (::setns(fd_, CLONE_NEWNET) != 0) return;
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        fd = -1;
      }
    }).join();
    return fd;
  }

 private:
  std::string problem_;
  std::unique_ptr<ChildProcess> holder_;
  int fd_ = -1;
};

// Waits (up to 10 s) for the simulator's ready file to name both ports.
inline void WaitForSimulatorPorts(const std::string& readyFile, uint16_t& tcpPort,
                                  uint16_t& controlPort) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (RemainingMs(deadline) > 0) {
    std::ifstream in(readyFile);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("tcp_port=", 0) == 0) {
        tcpPort = static_cast<uint16_t>(std::stoi(line.substr(9)));
      }
      if (line.rfind("control_port=", 0) == 0) {
        controlPort = static_cast<uint16_t>(std::stoi(line.substr(13)));
      }
    }
    if (tcpPort != 0 && controlPort != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends one control command on a connection to the simulator's control
// port (closed afterwards); returns the answer up to its OK/ERROR line.
inline std::string SimulatorControl(int fd, const std::string& command) {
  if (fd < 0) return "ERROR no control connection";
  const std::string line = command + "\n";
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (answer.find("OK") == std::string::npos && answer.find("ERROR") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Connects to a TCP port on this host's loopback; -1 on failure.
inline int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The simulator as a child process with its control interface: inside a
// test network's namespace, or on this host's loopback.
class Simulator {
 public:
  // `configPath`: a configuration file of its own instead of the built-in demo.
  Simulator(const TestNetwork& net, const std::string& folder, const std::string& configPath = "")
      : net_(&net) {
    Start(folder, configPath, net.Fd());
  }
  explicit Simulator(const std::string& folder, const std::string& configPath = "") {
    Start(folder, configPath, -1);
  }
  bool Ready() const { return tcpPort_ != 0 && controlPort_ != 0; }
  uint16_t TcpPort() const { return tcpPort_; }
  ChildProcess& Process() { return *process_; }
  // What the simulator has printed so far.
  std::string Events() const { return ReadFileBytes(eventsPath_); }

  // Sends one control command; returns the answer up to its OK/ERROR line.
  std::string Control(const std::string& command) const {
    return SimulatorControl(
        net_ != nullptr ? net_->ConnectInside(controlPort_) : ConnectLoopback(controlPort_),
        command);
  }

 private:
  void Start(const std::string& folder, const std::string& configPath, int netnsFd) {
    const std::string ready = folder + "/sim-ready";
    ChildProcess::Options o;
    o.argv = {
        BinDir() + "/stavrel-sim", "--port", "0", "--control-port", "0", "--ready-file", ready};
    if (!configPath.empty()) o.argv.insert(o.argv.end(), {"--config", configPath});
    o.netnsFd = netnsFd;
    o.stderrPath = folder + "/sim-stderr.txt";
    o.stdoutPath = folder + "/sim-events.txt";
    eventsPath_ = o.stdoutPath;
    process_ = std::make_unique<ChildProcess>(o);
    WaitForSimulatorPorts(ready, tcpPort_, controlPort_);
  }

  const TestNetwork* net_ = nullptr;
  std::string eventsPath_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t tcpPort_ = 0;
  uint16_t controlPort_ = 0;
};

// The headless panel inside the namespace, in the temporary folders of a PanelRun.
inline std::unique_ptr<ChildProcess> StartHeadlessPanel(const TestNetwork& net, const PanelRun& run,
                                                        const std::vector<std::string>& args) {
  ChildProcess::Options o;
  o.argv = {PanelRun::BuiltProgram(), "/headless"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = run.Environment();
  std::filesystem::create_directories(run.Root() + "/tmp");
  o.env.push_back("TMPDIR=" + run.Root() + "/tmp");
  o.netnsFd = net.Fd();
  o.pipeStdin = true;
  o.stderrPath = run.Root() + "/panel-stderr.txt";
  return std::make_unique<ChildProcess>(o);
}

}  // namespace cp::test

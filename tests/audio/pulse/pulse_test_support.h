// Helpers of the tests against the private PulseAudio server that the
// "pulse_server" CTest fixture starts (PULSE_SERVER points at it).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_system.h"

namespace cp::test {

// Runs a shell command, returns its standard output (empty on failure).
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

inline std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs one command of the server's own command language (which can do what
// pactl cannot, such as renaming a sink) through a command socket loaded for
// the purpose next to the server's socket. True when the server answered.
inline bool PulseCommand(const std::string& command) {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr) return false;
  std::string path = server;
  if (path.rfind("unix:", 0) == 0) path = path.substr(5);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string cli = path.substr(0, slash) + "/cp-cli";
  const std::string module =
      Trimmed(Shell("pactl load-module module-cli-protocol-unix socket=" + cli));
  if (module.empty()) return false;
  bool answered = false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd >= 0 && cli.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, cli.c_str(), cli.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string line = command + "\nexit\n";
      if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        // Read until the server closes the connection after "exit".
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 2000) > 0 && ::read(fd, buf, sizeof buf) > 0) {
        }
        answered = true;
      }
    }
  }
  if (fd >= 0) ::close(fd);
  Shell("pactl unload-module " + module);
  return answered;
}

// Polls `done` until it holds or `ms` pass.
inline bool Eventually(const std::function<bool()>& done, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Collects device events from the sound system's thread.
class EventLog final : public ISoundDeviceListener {
 public:
  void OnSoundDeviceEvent(const SoundDeviceEvent& e) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    }
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits for an event matching `kind` (and `flow` unless kServerLost).
  bool WaitFor(SoundDeviceEventKind kind, SoundFlow flow, int ms, uint32_t* index = nullptr) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const auto& e : events_) {
        if (e.kind != kind || (kind != SoundDeviceEventKind::kServerLost && e.flow != flow))
          continue;
        if (index != nullptr) *index = e.index;
        return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SoundDeviceEvent> events_;
};

// Looks up the id (sink or source name) of the endpoint with friendly name
// `name`; empty when absent.
inline std::string FindId(ISoundSystem& sound, SoundFlow flow, const std::string& name) {
  SoundDeviceCollection devices;
  if (sound.EnumerateDevices(flow, &devices) != 0) return {};
  for (const auto& d : devices)
    if (d.name == name) return d.id;
  return {};
}

}  // namespace cp::test

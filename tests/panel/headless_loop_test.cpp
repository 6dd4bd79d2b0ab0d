// The headless panel's loop in the test process: sound in memory, time on a
// test clock (automatic-login timing) or the system clock against the
// simulator with a control-socket client.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "panel/headless/headless.h"
#include "panel/headless/headless_output.h"
#include "panel/startup_options.h"
#include "tests/core/core_harness.h"

namespace cp {
namespace {

using test::SteadyClock;

// Time moves only while the loop has nothing to do: a wait that finds a
// descriptor ready returns at once, any other wait passes in full.
class IdleStepClock final : public IClock {
 public:
  uint32_t NowMs() const override { return now_.load(); }
  void SleepMs(uint32_t ms) const override { now_.fetch_add(ms); }
  void WaitMs(uint32_t ms, std::span<const int> fds) const override {
    std::vector<pollfd> p;
    for (int fd : fds) {
      if (fd >= 0) p.push_back({fd, POLLIN, 0});
    }
    if (::poll(p.data(), p.size(), 1) > 0) return;
    now_.fetch_add(ms);
  }

 private:
  mutable std::atomic<uint32_t> now_{0};
};

// Lines as printed, with the test clock's time when they were.
class Recorder {
 public:
  explicit Recorder(const IClock& clock) : clock_(clock) {}
  CHeadlessOutput& Output() { return out_; }
  std::vector<uint32_t> TimesOf(const std::string& text) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<uint32_t> times;
    for (const auto& [t, line] : lines_) {
      if (line.find(text) != std::string::npos) times.push_back(t);
    }
    return times;
  }
  bool WaitFor(const std::string& text, size_t count = 1, int timeoutMs = 20000) const {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (TimesOf(text).size() < count) {
      if (test::RemainingMs(deadline) == 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string All() const {
    std::lock_guard<std::mutex> g(lock_);
    std::string all;
    for (const auto& [t, line] : lines_) all += std::to_string(t) + " " + line + "\n";
    return all;
  }

 private:
  const IClock& clock_;
  mutable std::mutex lock_;
  std::vector<std::pair<uint32_t, std::string>> lines_;
  CHeadlessOutput out_{[this](const std::string& line) {
    std::lock_guard<std::mutex> g(lock_);
    lines_.emplace_back(clock_.NowMs(), line);
  }};
};

// A port nothing listens on.
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class HeadlessLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAddressTableSource(&test::OnlyLoopbackTwo);
    ASSERT_EQ(::pipe(console_), 0);
  }
  void TearDown() override {
    if (console_[1] >= 0) ::close(console_[1]);
    if (runner_.joinable()) {
      stop_.store(true);
      runner_.join();
    }
    ::close(console_[0]);
    SetAddressTableSource(nullptr);
  }
  void Start(const IClock& clock, Recorder& recorder) {
    runner_ = std::thread([this, &clock, &recorder] {
      exitCode_ = RunHeadlessPanel(settings.Store(), options, sound, recorder.Output(), console_[0],
                                   stop_, clock);
      ended_.store(true);
    });
  }
  void Type(const std::string& text) { (void)!::write(console_[1], text.data(), text.size()); }
  // Starts the panel against `sim` on the real clock; true once it is logged in.
  bool StartLoggedIn(const test::LocalSimulator& sim, Recorder& recorder) {
    settings.ServerAt(sim.TcpPort());
    Start(SystemClock::Instance(), recorder);
    return recorder.WaitFor("panel client 1");
  }
  // Waits (10 s at most) until the simulator has logged `text`.
  static bool SimulatorLogged(const test::LocalSimulator& sim, const std::string& text) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (sim.Events().find(text) == std::string::npos && test::RemainingMs(deadline) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return sim.Events().find(text) != std::string::npos;
  }
  bool WaitEnded(int timeoutMs = 10000) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_.load() && test::RemainingMs(deadline) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended_.load()) runner_.join();
    return !runner_.joinable();
  }

  test::PanelSettings settings;
  StartupOptions options;
  MemorySoundSystem sound;
  int console_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  int exitCode_ = -1;
  std::thread runner_;
};

// No server answers: a login at start, then on the automatic-login timer
// 5, 10 and 15 s after the dialog opened and every 30 s from then on; the
// console stays served and "quit" ends the run.
TEST_F(HeadlessLoopTest, AutomaticLoginKeepsItsTimingAndTheConsoleStaysServed) {
  settings.ServerAt(ClosedPort());
  IdleStepClock clock;
  Recorder recorder(clock);
  Start(clock, recorder);
  ASSERT_TRUE(recorder.WaitFor("status Attempting to connect to Stavrel...", 6)) << recorder.All();
  const std::vector<uint32_t> expected = {0, 5000, 10000, 15000, 45000, 75000};
  const std::vector<uint32_t> times = recorder.TimesOf("status Attempting to connect");
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_GE(times[i], expected[i]) << recorder.All();
    EXPECT_LE(times[i], expected[i] + 300) << recorder.All();
  }
  EXPECT_TRUE(recorder.WaitFor("state 5 failed: Unable to connect to Stavrel!", 6))
      << recorder.All();
  Type("talk 10002\nsing\nquit\n");
  ASSERT_TRUE(WaitEnded()) << recorder.All();
  EXPECT_EQ(exitCode_, 0);
  EXPECT_EQ(recorder.TimesOf("request SELECTOR_TALK_ON 10002 dropped (not logged in)").size(), 1u);
  EXPECT_EQ(recorder.TimesOf("error unknown command").size(), 1u);
  EXPECT_EQ(recorder.TimesOf("headless panel ended").size(), 1u);
}

// A client of the control socket: one raw JSON line at a time.
class SocketClient {
 public:
  explicit SocketClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SocketClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // The next line for which `match` holds (skipping others); null on time-out.
  nlohmann::json WaitFor(const std::function<bool(const nlohmann::json&)>& match,
                         int timeoutMs = 20000) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        seen_ += line + "\n";
        const auto j = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        if (!j.is_discarded() && match(j)) return j;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, test::RemainingMs(deadline)) <= 0) return nullptr;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return nullptr;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  const std::string& Seen() const { return seen_; }

 private:
  int fd_ = -1;
  std::string pending_;
  std::string seen_;
};

TEST_F(HeadlessLoopTest, TheControlSocketTakesCommandsAndCarriesEventsAsJson) {
  test::LocalSimulator sim(settings.Folder());
  ASSERT_TRUE(sim.Ready());
  settings.ServerAt(sim.TcpPort());
  options.controlSocketPath = settings.Folder() + "/run/control.sock";
  Recorder recorder(SystemClock::Instance());
  Start(SystemClock::Instance(), recorder);
  ASSERT_TRUE(recorder.WaitFor("control socket " + options.controlSocketPath)) << recorder.All();

  SocketClient client(options.controlSocketPath);
  ASSERT_TRUE(client.Connected());
  EXPECT_FALSE(client
                   .WaitFor([](const auto& j) {
                     return j.value("event", "") == "SESSION_STATE" && j.value("state", 0) == 4;
                   })
                   .is_null())
      << client.Seen() << recorder.All();

  // A bad line gets its error; the panel goes on serving this client.
  client.Send("talk 99\n\x01\xff garbage\n");
  EXPECT_EQ(client.WaitFor([](const auto& j) { return j.contains("error"); })["error"],
            "expected a label ID from 10000 to 29999");
  EXPECT_FALSE(client.WaitFor([](const auto& j) { return j.contains("error"); }).is_null());
  client.Send(std::string(5000, 'x') + "\n");
  EXPECT_FALSE(client.WaitFor([](const auto& j) { return j.contains("error"); }).is_null());

  client.Send("talk 10002\n");
  EXPECT_EQ(client.WaitFor([](const auto& j) { return j.contains("reply"); })["reply"],
            "request SELECTOR_TALK_ON 10002 sent");
  const auto status = client.WaitFor([](const auto& j) {
    return j.value("event", "") == "IDM_SELECTOR_STATUS" && j.value("label", 0) == 10002;
  });
  ASSERT_FALSE(status.is_null()) << client.Seen();
  EXPECT_EQ(status["command"], 33003);
  EXPECT_TRUE(recorder.WaitFor("selector status label=10002")) << recorder.All();

  client.Send("quit\n");
  ASSERT_TRUE(WaitEnded()) << recorder.All();
  EXPECT_EQ(exitCode_, 0);
  EXPECT_FALSE(std::filesystem::exists(options.controlSocketPath)) << "removed at the end";
  EXPECT_NE(sim.Events().find("closed by the panel"), std::string::npos) << "logged out";
}

// Two panels given one control socket path: the second is refused with exit
// code 1 and the first stays reachable on it.
TEST_F(HeadlessLoopTest, ASecondPanelOnTheSameControlSocketIsRefused) {
  settings.ServerAt(ClosedPort());
  options.controlSocketPath = settings.Folder() + "/run/control.sock";
  Recorder first(SystemClock::Instance());
  Start(SystemClock::Instance(), first);
  ASSERT_TRUE(first.WaitFor("control socket " + options.controlSocketPath)) << first.All();

  test::PanelSettings otherSettings;
  otherSettings.ServerAt(ClosedPort());
  MemorySoundSystem otherSound;
  Recorder second(SystemClock::Instance());
  int otherConsole[2];
  ASSERT_EQ(::pipe(otherConsole), 0);
  // Told to stop at once: it only opens (or is refused) its control socket.
  const std::atomic<bool> stopAtOnce{true};
  EXPECT_EQ(RunHeadlessPanel(otherSettings.Store(), options, otherSound, second.Output(),
                             otherConsole[0], stopAtOnce),
            1);
  ::close(otherConsole[0]);
  ::close(otherConsole[1]);
  EXPECT_EQ(
      second.TimesOf("error control socket: another panel is serving the control socket").size(),
      1u)
      << second.All();
  EXPECT_TRUE(second.TimesOf("headless panel started").empty()) << second.All();

  SocketClient client(options.controlSocketPath);
  ASSERT_TRUE(client.Connected());
  client.Send("talk 10002\n");
  EXPECT_EQ(client.WaitFor([](const auto& j) { return j.contains("reply"); })["reply"],
            "request SELECTOR_TALK_ON 10002 dropped (not logged in)")
      << client.Seen();
  client.Send("quit\n");
  ASSERT_TRUE(WaitEnded()) << first.All();
  EXPECT_FALSE(std::filesystem::exists(options.controlSocketPath));
  EXPECT_FALSE(std::filesystem::exists(options.controlSocketPath + ".lock"));
}

// Names from the server are printed escaped: a label name (and a client
// name) holding a newline and a terminal sequence stays within its line.
TEST_F(HeadlessLoopTest, ServerNamesCannotForgeLinesOrReachTheTerminal) {
  test::LocalSimulator sim(settings.Folder(),
                           test::DemoConfigWith({
                               {R"("name": "PANEL 2")", R"("name": "'\nstate 5 failed\u001b[2J")"},
                               {R"("name": "Demo Panel")", R"("name": "D'\r\nstate 5 failed")"},
                           }));
  ASSERT_TRUE(sim.Ready());
  Recorder recorder(SystemClock::Instance());
  ASSERT_TRUE(StartLoggedIn(sim, recorder)) << recorder.All();
  Type("keys\nquit\n");
  ASSERT_TRUE(WaitEnded()) << recorder.All();
  EXPECT_EQ(recorder.TimesOf("key 0 '\\x27\\nstate 5 failed\\x1b[2J' label=10002 mode=2").size(),
            1u)
      << recorder.All();
  EXPECT_EQ(recorder.TimesOf("panel client 1 'D\\x27\\r\\nstate 5 failed', ").size(), 1u)
      << recorder.All();
  const std::string all = recorder.All();
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
  EXPECT_EQ(all.find('\r'), std::string::npos) << all;
  EXPECT_EQ(all.find("\nstate 5 failed"), std::string::npos) << "a forged line: " << all;
}

// The listing's state bits and hidden keys: on a talk-and-listen key bit 0
// is listen (part A) and bit 1 talk (part B); keys hidden by the option that
// hides unreachable selectors are listed, marked hidden.
TEST_F(HeadlessLoopTest, KeysListTheirPartsAndTheKeysHiddenByAnOption) {
  test::LocalSimulator sim(
      settings.Folder(),
      test::DemoConfigWith({{R"("clientOptions": { "mayControlClientLogins": true,)",
                             R"("clientOptions": { "mayControlClientLogins": true,
                                "hideDisabledSelectors": true,)"}}));
  ASSERT_TRUE(sim.Ready());
  Recorder recorder(SystemClock::Instance());
  ASSERT_TRUE(StartLoggedIn(sim, recorder)) << recorder.All();
  // PL-1 (talk and listen, zones 0 listen and 1 talk) is restored to listen.
  Type("keys\npress 1 1\nkeys\nrelease 1\n");
  ASSERT_TRUE(recorder.WaitFor("released 1")) << recorder.All();
  const std::string all = recorder.All();
  // The other panels are not logged in: their keys are disabled and hidden.
  EXPECT_EQ(recorder
                .TimesOf("key 0 'PANEL 2' label=10002 mode=2 state=0 blink=off indication=0 "
                         "disabled hidden")
                .size(),
            2u)
      << all;
  EXPECT_EQ(recorder
                .TimesOf("key 2 'PRODUCER' label=10003 mode=0 state=0 blink=off "
                         "indication=0 disabled hidden")
                .size(),
            2u)
      << all;
  EXPECT_EQ(recorder.TimesOf("key 1 'PL-1' label=10100 mode=2 state=1 ").size(), 1u) << all;
  EXPECT_EQ(recorder.TimesOf("key 1 'PL-1' label=10100 mode=2 state=3 ").size(), 1u) << all;
  EXPECT_TRUE(SimulatorLogged(sim, "SELECTOR_TALK_ON label 10100")) << sim.Events();
  Type("quit\n");
  ASSERT_TRUE(WaitEnded()) << recorder.All();
}

// The main window's selector keys from the console: listing them, pressing
// one (the request reaches the server) and the editing modes.
TEST_F(HeadlessLoopTest, SelectorKeysAreListedPressedAndReachTheServer) {
  test::LocalSimulator sim(settings.Folder());
  ASSERT_TRUE(sim.Ready());
  Recorder recorder(SystemClock::Instance());
  ASSERT_TRUE(StartLoggedIn(sim, recorder)) << recorder.All();
  Type("keys\n");
  ASSERT_TRUE(recorder.WaitFor("keys end")) << recorder.All();
  const std::string all = recorder.All();
  // The first enabled talk key (mode 0) of the panel.
  const std::regex talkKey(
      R"(key (\d+) '[^']*' label=([12]\d{4}) mode=0 state=0 blink=off indication=0\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(all, m, talkKey)) << all;
  const std::string index = m[1];
  const std::string label = m[2];
  // Held down, the key shows talk on, and the request reaches the server.
  Type("press " + index + "\nkeys\nrelease " + index + "\n");
  ASSERT_TRUE(recorder.WaitFor("keys end", 2)) << recorder.All();
  EXPECT_TRUE(std::regex_search(
      recorder.All(), std::regex("key " + index + " '[^']*' label=" + label + " mode=0 state=1")))
      << recorder.All();
  const std::string wanted = "SELECTOR_TALK_ON label " + label;
  EXPECT_TRUE(SimulatorLogged(sim, wanted)) << sim.Events() << recorder.All();
  EXPECT_TRUE(recorder.WaitFor("released " + index)) << recorder.All();

  Type("mode party-line\nhotkey down 200\npress 1099 2\nquit\n");
  ASSERT_TRUE(WaitEnded()) << recorder.All();
  EXPECT_EQ(recorder.TimesOf("mode 1").size(), 1u) << recorder.All();
  EXPECT_EQ(recorder.TimesOf("hotkey down 200 not registered").size(), 1u) << recorder.All();
  EXPECT_EQ(recorder.TimesOf("press 1099 unavailable (no such key)").size(), 1u);
}

// A page break after the demo's first row: the console turns pages, lists
// and clicks control keys, runs menu commands and logs out.
TEST_F(HeadlessLoopTest, PagesControlKeysAndMenuCommandsFromTheConsole) {
  test::LocalSimulator sim(
      settings.Folder(),
      test::DemoConfigWith({{R"({ "rowBreak": true })", R"({ "pageBreak": true })"}}));
  ASSERT_TRUE(sim.Ready());
  Recorder recorder(SystemClock::Instance());
  ASSERT_TRUE(StartLoggedIn(sim, recorder)) << recorder.All();
  ASSERT_TRUE(recorder.WaitFor("audio started")) << recorder.All();
  Type("keys\ncontrols\n");
  ASSERT_TRUE(recorder.WaitFor("controls end")) << recorder.All();
  std::string all = recorder.All();
  EXPECT_NE(all.find("page 1 of 2"), std::string::npos) << all;
  EXPECT_NE(all.find("keys end, 4 keys"), std::string::npos) << all;
  EXPECT_NE(all.find("control 18 "), std::string::npos) << all;  // next page
  EXPECT_EQ(all.find("control 19 "), std::string::npos) << all;

  Type("page next\nkeys\npage next\ncontrol 3\nwindow always-on-top\n");
  ASSERT_TRUE(recorder.WaitFor("window topmost 0")) << recorder.All();
  all = recorder.All();
  EXPECT_NE(all.find("page 2 of 2"), std::string::npos) << all;
  EXPECT_NE(all.find("key 6 'TRUNK CH 1'"), std::string::npos) << all;
  EXPECT_NE(all.find("page next unavailable (no such page)"), std::string::npos) << all;
  EXPECT_NE(all.find("clicked control 3"), std::string::npos) << all;
  ASSERT_TRUE(recorder.WaitFor("capture on")) << recorder.All();

  // The assignment mode takes its new selector from the console.
  Type("assign 10004 talk\nmode assign\nassign 10004 talk\n");
  ASSERT_TRUE(recorder.WaitFor("assigned 10004")) << recorder.All();
  EXPECT_EQ(recorder.TimesOf("assign unavailable (not in the assignment mode)").size(), 1u);
  EXPECT_TRUE(SimulatorLogged(sim, "stored: 15 selectors")) << sim.Events();

  Type("logout\n");
  ASSERT_TRUE(recorder.WaitFor("panel closed")) << recorder.All();
  Type("controls\nquit\n");
  ASSERT_TRUE(WaitEnded()) << recorder.All();
  EXPECT_EQ(recorder.TimesOf("window unavailable (panel not open)").size(), 1u) << recorder.All();
}

// A split point after the demo's first row: the console lists both windows'
// keys and presses a key of the split-screen window.
TEST_F(HeadlessLoopTest, TheSplitScreenWindowsKeysAreListedAndPressedFromTheConsole) {
  test::LocalSimulator sim(
      settings.Folder(),
      test::DemoConfigWith({{R"("perRow": 4,)", R"("perRow": 4, "splitPoint": 5,)"}}));
  ASSERT_TRUE(sim.Ready());
  Recorder recorder(SystemClock::Instance());
  ASSERT_TRUE(StartLoggedIn(sim, recorder)) << recorder.All();
  Type("keys\n");
  ASSERT_TRUE(recorder.WaitFor("keys end")) << recorder.All();
  std::string all = recorder.All();
  EXPECT_NE(all.find("window split-window 1"), std::string::npos) << all;
  EXPECT_NE(all.find("split-screen window lay-out-keys 4"), std::string::npos) << all;
  const size_t splitPage = all.find("split-screen page 1 of 1");
  ASSERT_NE(splitPage, std::string::npos) << all;
  // Index 2 (a main window key) is listed before, index 11 after it.
  EXPECT_LT(all.find("key 2 '"), splitPage) << all;
  EXPECT_GT(all.find("key 11 '"), splitPage) << all;

  Type("press 11\nrelease 11\n");
  ASSERT_TRUE(recorder.WaitFor("released 11")) << recorder.All();
  EXPECT_TRUE(SimulatorLogged(sim, "SELECTOR_TALK_ON label 10501")) << sim.Events();
  Type("quit\n");
  ASSERT_TRUE(WaitEnded()) << recorder.All();
}

}  // namespace
}  // namespace cp

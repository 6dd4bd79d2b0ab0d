// Logins with "UseDomainAuthentication" through the panel core, with an
// authenticator of the test's own: the proven account logs in as name and
// (enciphered) password, the proof runs on the login worker, and a failed
// proof ends in state 5 with its text and stops automatic login until the
// operator asks again.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "core/domain_authenticator.h"
#include "tests/core/core_harness.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using test::CoreDriver;

class FakeDomain final : public IDomainAuthenticator {
 public:
  explicit FakeDomain(std::optional<std::string> account) : account_(std::move(account)) {}
  std::optional<std::string> AccountName() override {
    calls_.fetch_add(1);
    std::lock_guard<std::mutex> g(lock_);
    thread_ = std::this_thread::get_id();
    return account_;
  }
  void SetAccount(std::optional<std::string> account) {
    std::lock_guard<std::mutex> g(lock_);
    account_ = std::move(account);
  }
  int Calls() const { return calls_.load(); }
  std::thread::id Thread() const {
    std::lock_guard<std::mutex> g(lock_);
    return thread_;
  }

 private:
  std::optional<std::string> account_;
  std::atomic<int> calls_{0};
  mutable std::mutex lock_;
  std::thread::id thread_;
};

class DomainLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAddressTableSource(&test::OnlyLoopbackTwo);
    settings.Store().SetUseDomainAuthentication(true);
  }
  void TearDown() override {
    if (core) core->Shutdown();
    SetAddressTableSource(nullptr);
  }
  // `manualClock`: on the test's clock, else the system's.
  void MakeCore(std::optional<std::string> account, bool manualClock = false) {
    domain = std::make_shared<FakeDomain>(std::move(account));
    CoreParts parts;
    parts.store = &settings.Store();
    parts.sound = &sound;
    parts.clock = manualClock ? &clock : nullptr;
    parts.domainAuthenticator = domain;
    core = std::make_unique<CPanelCore>(parts);
    driver = std::make_unique<CoreDriver>(*core);
  }
  // The failure's status line, which comes once the login worker has ended.
  bool WaitForFailedStatus() {
    return driver->PollUntil(
        [](const CoreEvent& e) {
          const auto* s = std::get_if<ev::LoginStatus>(&e.body);
          return s != nullptr && s->text == kDomainAuthenticationFailedText;
        },
        5000);
  }
  int CountStates(int32_t state) const {
    int n = 0;
    for (const auto& s : driver->All<ev::SessionState>()) n += s.state == state;
    return n;
  }

  test::LogCapture log;
  test::PanelSettings settings;
  MemorySoundSystem sound;
  std::shared_ptr<FakeDomain> domain;
  // Outlives the core (and its login worker) when a test gives it.
  ManualClock clock{1000};
  std::unique_ptr<CPanelCore> core;
  std::unique_ptr<CoreDriver> driver;
};

TEST_F(DomainLoginTest, TheProvenAccountLogsInAsNameAndEncipheredPassword) {
  test::LocalSimulator sim(settings.Folder());
  ASSERT_TRUE(sim.Ready()) << test::ReadFileBytes(settings.Folder() + "/sim-stderr.txt");
  // The stored credentials are not the ones used.
  settings.ServerAt(sim.TcpPort(), "someone", "secret");
  MakeCore("demo");
  core->Start();
  ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names() << sim.Events();
  EXPECT_NE(sim.Events().find("login accepted: 'demo'"), std::string::npos) << sim.Events();
  EXPECT_NE(sim.Events().find("domain password cipher"), std::string::npos) << sim.Events();
  EXPECT_EQ(core->Session().LoginName(), "demo");
  // Proven on the login worker, not on the owner's thread.
  EXPECT_EQ(domain->Calls(), 1);
  EXPECT_NE(domain->Thread(), std::this_thread::get_id());
  EXPECT_NE(domain->Thread(), std::thread::id());
}

TEST_F(DomainLoginTest, AFailedProofEndsInStateFiveAndStopsAutomaticLogin) {
  // A server that is never reached: the proof fails before any connection.
  settings.ServerAt(9);
  MakeCore(std::nullopt, true);
  core->Start();
  ASSERT_TRUE(WaitForFailedStatus()) << driver->Names();
  const auto states = driver->All<ev::SessionState>();
  EXPECT_EQ(states.back().state, kSessionFailed);
  EXPECT_EQ(states.back().errorText, kDomainAuthenticationFailedText);
  EXPECT_TRUE(log.Contains("Failed to validate the login using Domain Authentication!"));
  EXPECT_EQ(domain->Calls(), 1);

  // A minute of the dialog's timers (they would request logins at 5, 10, 15
  // and 45 s): nothing more happens.
  for (int i = 0; i < 600; ++i) {
    clock.Advance(100);
    driver->PollFor(0);
    ASSERT_FALSE(core->IsLoginRunning()) << "a login was attempted after " << i * 100 << " ms";
  }
  EXPECT_EQ(CountStates(kSessionLoginRequested), 0) << driver->Names();
  EXPECT_EQ(core->Session().State(), kSessionFailed);

  // The operator's LOGIN tries again, at the next check of the dialog.
  core->RequestLogin();
  clock.Advance(100);
  driver->PollFor(0);
  EXPECT_TRUE(WaitForFailedStatus()) << driver->Names();
  EXPECT_EQ(domain->Calls(), 2);
  EXPECT_EQ(core->Session().State(), kSessionFailed);

  // Once a LOGIN gets past the proof, a login that fails for another reason
  // (nobody listens on the server's port) is retried automatically again.
  domain->SetAccount("demo");
  core->RequestLogin();
  for (int i = 0; i < 600 && domain->Calls() < 4; ++i) {
    clock.Advance(100);
    driver->PollUntil([](const CoreEvent&) { return true; }, 50);
  }
  EXPECT_GE(domain->Calls(), 4) << driver->Names();
}

}  // namespace
}  // namespace cp

// The panel core against the simulator, in the test process: the login runs
// beside the owner's loop, events arrive typed and once each, the voice path
// test and a stalled login keep the owner responsive, and a new login dialog
// starts from empty restore sets.
#include <gtest/gtest.h>

#include "session/dispatch/panel_commands.h"
#include "session/dispatch/panel_requests.h"
#include "session/protocol/message_ids.h"
#include "tests/core/core_harness.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using test::CoreDriver;
using SteadyClock = std::chrono::steady_clock;

class PanelCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAddressTableSource(&test::OnlyLoopbackTwo);
    sim = std::make_unique<test::LocalSimulator>(settings.Folder());
    ASSERT_TRUE(sim->Ready()) << test::ReadFileBytes(settings.Folder() + "/sim-stderr.txt");
    settings.ServerAt(sim->TcpPort());
  }
  void TearDown() override { SetAddressTableSource(nullptr); }

  std::unique_ptr<CPanelCore> MakeCore(uint32_t loginLimitMs = 0) {
    CoreParts parts;
    parts.store = &settings.Store();
    parts.sound = &sound;
    parts.loginCompletionLimitMs = loginLimitMs;
    return std::make_unique<CPanelCore>(parts);
  }
  static PanelRequest Talk(uint16_t label) {
    return SelectorRequest(SELECTOR_TALK_ON,
                           MakeSelectorAssignment(label, kSelectorFunctionTalk, false));
  }

  test::LogCapture log;
  test::PanelSettings settings;
  MemorySoundSystem sound;
  std::unique_ptr<test::LocalSimulator> sim;
};

TEST_F(PanelCoreTest, LoginRunsBesideTheOwnersLoopAndReportsTypedEventsOnce) {
  auto core = MakeCore();
  CoreDriver driver(*core);
  const auto before = SteadyClock::now();
  core->Start();
  // Start returns before the server has even answered.
  EXPECT_LT(SteadyClock::now() - before, std::chrono::milliseconds(200));
  EXPECT_TRUE(core->IsLoginRunning());
  ASSERT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names() << sim->Events();
  const auto opened = driver.All<ev::PanelOpened>();
  EXPECT_EQ(opened[0].clientNumber, 1);
  EXPECT_EQ(opened[0].clientName, "Demo Panel");
  // Every configuration record asks for a rebuild; the owner hears it once,
  // before the outcome.
  EXPECT_EQ(driver.Count(IDM_REBUILD_SELECTORS), 1) << driver.Names();
  const auto states = driver.All<ev::SessionState>();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2].state, kSessionConnecting);
  EXPECT_EQ(states.back().state, kSessionLoggedIn);

  ASSERT_TRUE(core->SendRequest(Talk(10002)));
  ASSERT_TRUE(driver.PollUntil([](const CoreEvent& e) {
    const auto* s = std::get_if<ev::SelectorStatus>(&e.body);
    return s != nullptr && s->labelId == 10002 && e.command == IDM_SELECTOR_STATUS;
  })) << driver.Names();
  core->Shutdown();
  EXPECT_EQ(core->Session().State(), kSessionLoggedOut);
}

// The server answers only the third voice path test (about 4 s after the
// first): the link must survive the wait and the session go on.
TEST_F(PanelCoreTest, AVoicePathProvedOnTheThirdTryKeepsTheLinkAlive) {
  ASSERT_NE(sim->Control("ignore-path-tests 2").find("OK"), std::string::npos);
  auto core = MakeCore();
  CoreDriver driver(*core);
  core->Start();
  ASSERT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names() << sim->Events();
  EXPECT_EQ(log.Count("Timeout waiting for audio path test to complete."), 2);
  // Still connected well after the test: a request is answered.
  driver.PollFor(1500);
  EXPECT_TRUE(driver.All<ev::PanelClosed>().empty()) << sim->Events();
  ASSERT_TRUE(core->SendRequest(Talk(10002)));
  EXPECT_TRUE(driver.PollUntil([](const CoreEvent& e) { return e.command == IDM_SELECTOR_STATUS; }))
      << sim->Events();
  EXPECT_EQ(sim->Events().find("communication time-out"), std::string::npos) << sim->Events();
  EXPECT_EQ(core->Session().State(), kSessionLoggedIn);
}

// The server keeps the line alive but never answers the login: the attempt
// ends after the limit with a clear text; meanwhile the owner's loop runs
// and a shutdown ends the attempt at once.
TEST_F(PanelCoreTest, AStalledLoginFailsAfterItsLimitWithoutHoldingTheOwner) {
  ASSERT_NE(sim->Control("stall-next-login").find("OK"), std::string::npos);
  auto core = MakeCore(2500);
  CoreDriver driver(*core);
  core->Start();
  const auto before = SteadyClock::now();
  driver.PollFor(500);
  EXPECT_TRUE(core->IsLoginRunning());
  EXPECT_LT(SteadyClock::now() - before, std::chrono::milliseconds(1500)) << "owner not held";
  ASSERT_TRUE(driver.WaitForState(kSessionFailed, 10000)) << driver.Names();
  EXPECT_EQ(driver.All<ev::SessionState>().back().errorText, kTextLoginTimedOut);
  EXPECT_NE(sim->Events().find("login stalled"), std::string::npos);

  // Stalled again: a shutdown does not wait for the limit.
  ASSERT_NE(sim->Control("stall-next-login").find("OK"), std::string::npos);
  auto second = MakeCore(60000);
  CoreDriver driver2(*second);
  second->Start();
  driver2.PollFor(500);
  ASSERT_TRUE(second->IsLoginRunning());
  const auto shutdownStart = SteadyClock::now();
  second->Shutdown();
  EXPECT_LT(SteadyClock::now() - shutdownStart, std::chrono::milliseconds(1000));
  EXPECT_FALSE(second->IsLoginRunning());
}

TEST_F(PanelCoreTest, ANewLoginDialogStartsFromEmptyRestoreSets) {
  auto core = MakeCore();
  CoreDriver driver(*core);
  core->Start();
  ASSERT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names();
  CSessionSelectorSets& sets = core->Session().SelectorSets();
  sets.restoreTalk.SetBit(7);
  sets.restoreListen.SetBit(9);
  ASSERT_NE(sim->Control("kick demo").find("OK"), std::string::npos);
  ASSERT_TRUE(driver.WaitFor<ev::PanelClosed>(10000)) << driver.Names();
  // The dialog opened in the same pass: the sets are empty before any new
  // attempt could fill them.
  EXPECT_FALSE(sets.restoreTalk.TestBit(7));
  EXPECT_FALSE(sets.restoreListen.TestBit(9));
  EXPECT_TRUE(driver.WaitFor<ev::PanelOpened>()) << driver.Names();
}

}  // namespace
}  // namespace cp

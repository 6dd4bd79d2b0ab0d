// A configuration refresh with a split-screen window, over the core against
// the simulator: the talks and listens the keys of both windows carry stay
// on at the server; no key sends "off" for them on the way through.
#include <gtest/gtest.h>

#include <string>

#include "session/dispatch/panel_commands.h"
#include "tests/core/simulator_core_fixture.h"

namespace cp {
namespace {

using test::CoreDriver;

// The demo user's selectors from index 5 on are the split window's:
// 10 TONE 1K (10500, listen), 11 LOOPBACK (10501, talk). The main window's
// PL-1 (10100, index 1) listens from the login's restore.
constexpr int kToneSelector = 10;
constexpr int kLoopbackSelector = 11;
constexpr int kPartyLineSelector = 1;

class SplitWindowRefreshTest : public test::SimulatorCoreTest {
 protected:
  std::string SimulatorConfig() const override {
    return test::DemoConfigWith({{R"("perRow": 4,)", R"("perRow": 4, "splitPoint": 5,)"}});
  }
};

TEST_F(SplitWindowRefreshTest, ARefreshSendsNoOffForTheSplitWindowsTalksAndListens) {
  OpenPanel();
  ASSERT_TRUE(core->HasSplitWindow());
  Tap(kToneSelector);
  Tap(kLoopbackSelector);
  ASSERT_TRUE(WaitLogged("SELECTOR_LISTEN_ON label 10500")) << sim->Events();
  ASSERT_TRUE(WaitLogged("SELECTOR_TALK_ON label 10501")) << sim->Events();

  // The server sends the configuration again: the selector record among it
  // makes the panel refresh.
  ASSERT_NE(sim->Control("send-config demo").find("OK"), std::string::npos);
  ASSERT_TRUE(driver->PollUntil([](const CoreEvent& e) {
    return e.command == IDM_CONFIGURATION_CHANGED;
  })) << driver->Names();
  driver->PollFor(500);  // what the refresh sent has reached the server

  EXPECT_EQ(Logged("SELECTOR_TALK_OFF label 10501"), 0) << sim->Events();
  EXPECT_EQ(Logged("SELECTOR_LISTEN_OFF label 10500"), 0) << sim->Events();
  EXPECT_EQ(Logged("SELECTOR_LISTEN_OFF label 10100"), 0) << sim->Events();
  const std::string status = sim->Control("status");
  EXPECT_NE(status.find("talk [10501]"), std::string::npos) << status;
  EXPECT_NE(status.find("10500"), std::string::npos) << status;

  // The keys carry their states on.
  const CSelectorPanel& split = *core->Selectors(kSplitWindow);
  EXPECT_TRUE(split.IsTalking(kLoopbackSelector));
  EXPECT_TRUE(split.IsListening(kToneSelector));
  EXPECT_TRUE(split.Key(kLoopbackSelector).latchedA);
  EXPECT_TRUE(core->Selectors(kMainWindow)->IsListening(kPartyLineSelector));
  EXPECT_FALSE(split.Refreshing());
}

}  // namespace
}  // namespace cp

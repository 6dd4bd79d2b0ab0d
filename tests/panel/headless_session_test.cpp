// The built panel in headless mode against the simulator: login, a talk
// request, automatic re-connection, rejection and a clean end.
#include <gtest/gtest.h>

#include "tests/panel/headless_harness.h"

namespace cp {
namespace {

using test::ChildProcess;

class HeadlessSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.Ready()) GTEST_SKIP() << "headless end-to-end test skipped: " << net.Problem();
    sim = std::make_unique<test::Simulator>(net, run.Root());
    ASSERT_TRUE(sim->Ready()) << test::ReadFileBytes(run.Root() + "/sim-stderr.txt");
  }
  std::unique_ptr<ChildProcess> StartPanel(const std::string& name, const std::string& password) {
    return test::StartHeadlessPanel(
        net, run,
        {"/ip_address", "127.0.0.1", "/ip_port", std::to_string(sim->TcpPort()), "/login_name",
         name, "/login_password", password});
  }
  std::string PanelErrors() const { return test::ReadFileBytes(run.Root() + "/panel-stderr.txt"); }

  test::TestNetwork net;
  test::PanelRun run;
  std::unique_ptr<test::Simulator> sim;
};

TEST_F(HeadlessSessionTest, LogsInTalksReconnectsAfterAKickAndLogsOutOnTerm) {
  auto panel = StartPanel("demo", "demo");
  ASSERT_TRUE(panel->WaitFor("state 4 logged in")) << panel->Output() << PanelErrors();
  // The configuration told the panel about its labels while it logged in.
  const int loggedIn = panel->IndexOf("state 4 logged in");
  const int rebuild = panel->IndexOf("rebuild selectors");
  EXPECT_GE(rebuild, 0) << panel->Output();
  EXPECT_LT(rebuild, loggedIn);
  // Every record of the configuration asks for a rebuild: one line says it.
  EXPECT_EQ(panel->Count("rebuild selectors"), 1) << panel->Output();
  // Records that change the panel only once it is open stay silent during login.
  for (const char* later : {"configuration changed", "audio changed", "indication colours changed",
                            "user interface settings changed"}) {
    const int at = panel->IndexOf(later);
    EXPECT_TRUE(at == -1 || at > loggedIn) << later << "\n" << panel->Output();
  }
  EXPECT_TRUE(panel->WaitFor("panel client 1 'Demo Panel', 14 selectors")) << panel->Output();

  panel->Write("talk 10002\n");
  EXPECT_TRUE(panel->WaitFor("request SELECTOR_TALK_ON 10002 sent")) << panel->Output();
  EXPECT_TRUE(panel->WaitFor("selector status label=10002 status=2 state=1")) << panel->Output();

  EXPECT_NE(sim->Control("kick demo").find("OK"), std::string::npos);
  EXPECT_TRUE(panel->WaitFor("status connection lost")) << panel->Output();
  EXPECT_TRUE(panel->WaitFor("state 4 logged in", 2)) << panel->Output() << PanelErrors();

  panel->Signal(SIGTERM);
  EXPECT_EQ(panel->Wait(), 0) << PanelErrors();
  EXPECT_GE(panel->IndexOf("state 1 logged out"), 0) << panel->Output();
  EXPECT_GE(panel->IndexOf("headless panel ended"), 0) << panel->Output();
  const std::string events = sim->Events();
  EXPECT_NE(events.find("closed by the panel"), std::string::npos) << events;
  EXPECT_NE(events.find("CLIENT_STATISTICS"), std::string::npos) << "statistics were enabled";
  EXPECT_EQ(test::ReadFileBytes(run.Root() + "/sim-stderr.txt"), "");
}

TEST_F(HeadlessSessionTest, ABadPasswordEndsInTheRejectionText) {
  auto panel = StartPanel("demo", "Wr0ng-Secret-7");
  EXPECT_TRUE(panel->WaitFor("state 5 failed: Provided login name and/or password is invalid!"))
      << panel->Output() << PanelErrors();
  panel->Signal(SIGINT);
  EXPECT_EQ(panel->Wait(), 0);
  EXPECT_EQ(panel->IndexOf("state 4"), -1);
  EXPECT_EQ(PanelErrors().find("Wr0ng-Secret"), std::string::npos) << "never in the log";
  EXPECT_EQ(panel->Output().find("Wr0ng-Secret"), std::string::npos);
}

TEST_F(HeadlessSessionTest, RequestsBeforeLoginAreReportedAsDropped) {
  // No credentials: the panel never logs in.
  auto panel = test::StartHeadlessPanel(
      net, run, {"/ip_address", "127.0.0.1", "/ip_port", std::to_string(sim->TcpPort())});
  EXPECT_TRUE(panel->WaitFor("status Login Name required.")) << panel->Output();
  panel->Write("talk 10002\nlisten 99\nquit\n");
  EXPECT_EQ(panel->Wait(), 0);
  EXPECT_GE(panel->IndexOf("request SELECTOR_TALK_ON 10002 dropped (not logged in)"), 0)
      << panel->Output();
  EXPECT_GE(panel->IndexOf("error expected a label ID from 10000 to 29999"), 0) << panel->Output();
}

}  // namespace
}  // namespace cp

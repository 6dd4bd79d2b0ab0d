// Software updates offered by the simulator to the headless panel: declined
// when optional, downloaded when mandatory, launched only when signed.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/panel/headless_harness.h"
#include "tests/session/update_test_support.h"

namespace cp {
namespace {

using test::ChildProcess;

class HeadlessUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.Ready()) GTEST_SKIP() << "headless end-to-end test skipped: " << net.Problem();
  }

  // The demo configuration with an update of version 9.0.0.0: an installer
  // script that records its arguments, and its signature when given.
  void StartSimulator(const std::string& offer, const std::vector<uint8_t>& signature) {
    const std::string folder = run.Root() + "/server";
    std::filesystem::create_directories(folder);
    test::WriteBinaryFile(folder + "/setup.sh", installer);
    if (!signature.empty()) test::WriteBinaryFile(folder + "/setup.sh.sig", signature);
    std::string config = test::ReadFileBytes(test::SourceDir() + "/tools/stavrel-sim/demo.json");
    const std::string none = "\"offer\": \"none\"";
    const size_t at = config.find(none);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, none.size(),
                   "\"offer\": \"" + offer +
                       "\", \"version\": \"9.0.0.0\", \"components\": "
                       "[ { \"file\": \"setup.sh\", \"installerKind\": 2 } ]");
    test::WriteBinaryFile(folder + "/config.json", config);
    sim = std::make_unique<test::Simulator>(net, run.Root(), folder + "/config.json");
    ASSERT_TRUE(sim->Ready()) << test::ReadFileBytes(run.Root() + "/sim-stderr.txt");
  }
  void TrustKey(const std::string& hex) {
    std::filesystem::create_directories(run.MachineRoot());
    test::WriteBinaryFile(run.MachineRoot() + "/settings.conf",
                          "UpdatePublicKey = string \"" + hex + "\"\n");
  }
  std::vector<std::string> Arguments() const {
    return {"/ip_address", "127.0.0.1", "/ip_port",        std::to_string(sim->TcpPort()),
            "/login_name", "demo",      "/login_password", "demo"};
  }
  std::string PanelErrors() const { return test::ReadFileBytes(run.Root() + "/panel-stderr.txt"); }

  test::TestNetwork net;
  test::PanelRun run;
  std::unique_ptr<test::Simulator> sim;
  test::UpdateSigningKey key;
  std::string marker = run.Root() + "/installer-ran";
  std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + marker + ".tmp && mv " + marker +
                          ".tmp " + marker + "\n";
};

TEST_F(HeadlessUpdateTest, AnOptionalUpdateIsDeclinedAndTheLoginProceeds) {
  StartSimulator("optional", {});
  auto panel = test::StartHeadlessPanel(net, run, Arguments());
  EXPECT_TRUE(panel->WaitFor("update 9.0.0.0 optional: declined")) << panel->Output();
  EXPECT_TRUE(panel->WaitFor("state 4 logged in")) << panel->Output() << PanelErrors();
  // A re-connection in the same run does not ask again.
  sim->Control("kick demo");
  EXPECT_TRUE(panel->WaitFor("state 4 logged in", 2)) << panel->Output();
  EXPECT_EQ(panel->Count("declined"), 1);
  panel->Signal(SIGTERM);
  EXPECT_EQ(panel->Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HeadlessUpdateTest, AMandatoryUpdateWithABadSignatureIsNotLaunched) {
  test::UpdateSigningKey otherKey;
  TrustKey(key.PublicKeyHex());
  StartSimulator("mandatory", otherKey.Sign(installer));
  auto panel = test::StartHeadlessPanel(net, run, Arguments());
  EXPECT_TRUE(panel->WaitFor("update 9.0.0.0 mandatory: downloading")) << panel->Output();
  EXPECT_TRUE(panel->WaitFor("state 4 logged in")) << panel->Output() << PanelErrors();
  const std::string errors = PanelErrors();
  EXPECT_NE(errors.find("ERROR: Update 9.0.0.0 not installed: the signature does not match "
                        "(downloaded to " +
                        run.Root() + "/tmp/TKP_Update_0x90000000_("),
            std::string::npos)
      << errors;
  // Logged in on the connection that carried the download.
  EXPECT_EQ(panel->Count("state 3 connecting"), 1);

  // The same update is not fetched again after a re-connection.
  sim->Control("kick demo");
  EXPECT_TRUE(panel->WaitFor("state 4 logged in", 2)) << panel->Output();
  EXPECT_EQ(panel->Count("downloading"), 1);
  EXPECT_NE(PanelErrors().find("failed its check earlier"), std::string::npos);
  panel->Signal(SIGTERM);
  EXPECT_EQ(panel->Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HeadlessUpdateTest, AVerifiedMandatoryUpdateIsLaunchedAndThePanelEnds) {
  TrustKey(key.PublicKeyHex());
  StartSimulator("mandatory", key.Sign(installer));
  auto panel = test::StartHeadlessPanel(net, run, Arguments());
  EXPECT_TRUE(panel->WaitFor("update installer launched: ending"))
      << panel->Output() << PanelErrors();
  EXPECT_EQ(panel->Wait(), 0);
  EXPECT_EQ(panel->IndexOf("state 4"), -1);
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The restart command line without the credentials.
  const std::string program = std::filesystem::canonical(test::PanelRun::BuiltProgram());
  EXPECT_EQ(test::ReadFileBytes(marker), program + "\n/headless\n" +
                                             "/ip_address\n127.0.0.1\n/ip_port\n" +
                                             std::to_string(sim->TcpPort()) + "\n");
}

}  // namespace
}  // namespace cp

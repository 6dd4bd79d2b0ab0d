// Runs of the built program, checking what it leaves in the settings files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/panel/panel_run.h"

namespace cp {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;

// The runs have no display: once start-up is done the program says so and
// ends with this code instead of opening its window.
constexpr int kNoDisplayExit = 2;

class StartupRun : public ::testing::Test {
 protected:
  test::RunResult Run(const std::vector<std::string>& args) {
    test::RunResult r = run_.Run(args);
    EXPECT_EQ(r.exitCode, kNoDisplayExit) << r.errorOutput;
    return r;
  }
  test::PanelRun run_;
};

TEST_F(StartupRun, ServerAndCredentialsFromTheCommandLineAreStored) {
  const auto r = Run({"/ip_address", "10.1.2.3", "/IP_PORT", "2000", "/login_name", "JoeSmith",
                      "/login_password", "Hunter2pw"});
  EXPECT_EQ(ReadFileBytes(run_.MachineFile()),
            "UserName = string \"JoeSmith\"\n"
            "ServerIPAddress = string \"10.1.2.3\"\n"
            "DataIpPort = number 2000\n");
  // The password lives in the account's own location, readable by it alone.
  EXPECT_EQ(ReadFileBytes(run_.SecretsFile()), "Password = string \"Hunter2pw\"\n");
  struct stat st {};
  ASSERT_EQ(stat(run_.SecretsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(run_.UserRoot() + "/Default/settings.conf"));
  EXPECT_EQ(r.errorOutput.find("Hunter2pw"), std::string::npos) << r.errorOutput;
  EXPECT_TRUE(fs::is_directory(run_.Root() + "/data/Ombry/Teskal Control Panel"));

  // A login name alone stores an empty password.
  Run({"/login_name", "Ann"});
  EXPECT_EQ(ReadFileBytes(run_.SecretsFile()), "Password = string \"\"\n");
  EXPECT_NE(ReadFileBytes(run_.MachineFile()).find("UserName = string \"Ann\"\n"),
            std::string::npos);
}

TEST_F(StartupRun, OptionsThatGiveNothingStoreNothing) {
  Run({"/ip_port", "abc", "/login_password", "x", "/login_name", "", "/ip_address", "", "/unknown",
       "/ip_port"});
  Run({"/ip_port", "65536"});
  EXPECT_FALSE(fs::exists(run_.MachineFile()));
  EXPECT_FALSE(fs::exists(run_.SecretsFile()));
}

TEST_F(StartupRun, TheProfileChoicePersistsUntilDefaultIsAsked) {
  Run({"/profile", "Studio", "/ip_port", "3000"});
  EXPECT_EQ(ReadFileBytes(run_.MachineRoot() + "/settings.conf"), "Profile = string \"Studio\"\n");
  EXPECT_EQ(ReadFileBytes(run_.MachineFile("Studio")), "DataIpPort = number 3000\n");

  Run({"/ip_address", "1.2.3.4"});
  EXPECT_EQ(ReadFileBytes(run_.MachineFile("Studio")),
            "DataIpPort = number 3000\nServerIPAddress = string \"1.2.3.4\"\n");

  Run({"/PROFILE", "Default", "/ip_port", "4000"});
  EXPECT_EQ(ReadFileBytes(run_.MachineRoot() + "/settings.conf"), "Profile = string \"Default\"\n");
  EXPECT_EQ(ReadFileBytes(run_.MachineFile()), "DataIpPort = number 4000\n");

  // An unsafe name is refused and changes nothing.
  const auto r = Run({"/profile", "../../etc", "/ip_port", "5000"});
  EXPECT_NE(r.errorOutput.find("refused"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(run_.MachineRoot() + "/settings.conf"), "Profile = string \"Default\"\n");
  EXPECT_EQ(ReadFileBytes(run_.MachineFile()), "DataIpPort = number 5000\n");
}

TEST_F(StartupRun, HardwareModelsForceTheirDefaultsOnceAndTheLastModelWins) {
  Run({"/modelk4"});
  const std::string model20 = ReadFileBytes(run_.MachineFile());
  EXPECT_NE(model20.find("AudioHardware = number 2\n"), std::string::npos);
  EXPECT_NE(model20.find("SelectorScaling = number 124\n"), std::string::npos);
  EXPECT_NE(model20.find("SplitScreenWindowPositionLeft = number 1024\n"), std::string::npos);
  EXPECT_NE(model20.find("AudioOutputDevice2 = string \"DirectSound: USB Audio CODEC\"\n"),
            std::string::npos);

  Run({"/MODELK4"});
  EXPECT_EQ(ReadFileBytes(run_.MachineFile()), model20);

  Run({"/modelk4", "/modelk2"});
  const std::string model13 = ReadFileBytes(run_.MachineFile());
  EXPECT_NE(model13.find("AudioHardware = number 1\n"), std::string::npos);
  EXPECT_NE(model13.find("SelectorScaling = number 96\n"), std::string::npos);
  EXPECT_NE(model13.find("AudioInputDevice = string \"Realtek HD Audio Input\"\n"),
            std::string::npos);
}

// Counts the activity logs in `folder`; each starts with the byte-order mark
// and is readable by its owner alone.
int ActivityLogsIn(const std::string& folder) {
  int logs = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    if (name.rfind("Debug_Log_", 0) != 0) continue;
    ++logs;
    const std::string bytes = ReadFileBytes(e.path());
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    struct stat st {};
    EXPECT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  return logs;
}

// Even a program folder the account may write to stays clean: the log goes to
// the account's state folder, made owner-only.
TEST_F(StartupRun, DebugOpensTheActivityLogInTheStateFolder) {
  const std::string folder = run_.Root() + "/program";
  fs::create_directories(folder);
  const std::string program = folder + "/controlpanel";
  fs::copy_file(test::PanelRun::BuiltProgram(), program);
  const auto r = run_.Run({"/DeBuG"}, program);
  ASSERT_EQ(r.exitCode, kNoDisplayExit) << r.errorOutput;
  const std::string state = run_.Root() + "/state/Ombry/ControlPanel";
  EXPECT_NE(r.errorOutput.find("Activity log folder: " + state), std::string::npos)
      << r.errorOutput;
  EXPECT_EQ(ActivityLogsIn(state), 1);
  struct stat st {};
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename(), "controlpanel");
  }
}

// An installed program folder the account may not write to: the log goes to
// the account's state folder. As root the program runs as "nobody".
TEST_F(StartupRun, DebugFallsBackToTheStateFolderWhenTheProgramFolderIsReadOnly) {
  const uid_t nobody = 65534;
  const bool root = geteuid() == 0;
  const std::string folder = run_.Root() + "/program";
  fs::create_directories(folder);
  const std::string program = folder + "/controlpanel";
  fs::copy_file(test::PanelRun::BuiltProgram(), program);
  chmod(folder.c_str(), 0555);
  chmod(run_.Root().c_str(), 0755);
  if (root) {
    for (const char* sub : {"home", "user", "machine", "data", "state"}) {
      ASSERT_EQ(chown((run_.Root() + "/" + sub).c_str(), nobody, nobody), 0);
    }
  }
  const auto r = run_.Run({"/debug"}, program, root ? nobody : static_cast<uid_t>(-1));
  ASSERT_EQ(r.exitCode, kNoDisplayExit) << r.errorOutput;
  const std::string state = run_.Root() + "/state/Ombry/ControlPanel";
  EXPECT_NE(r.errorOutput.find("Activity log folder: " + state), std::string::npos)
      << r.errorOutput;
  int logs = 0;
  for (const auto& e : fs::directory_iterator(state)) {
    logs += e.path().filename().string().rfind("Debug_Log_", 0) == 0;
  }
  EXPECT_EQ(logs, 1);
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename(), "controlpanel");
  }
}

// Without a usable state folder the log goes beside the program.
TEST_F(StartupRun, DebugFallsBackToTheProgramFolderWithoutAStateFolder) {
  const std::string folder = run_.Root() + "/program";
  fs::create_directories(folder);
  const std::string program = folder + "/controlpanel";
  fs::copy_file(test::PanelRun::BuiltProgram(), program);
  fs::remove_all(run_.Root() + "/state");
  std::ofstream(run_.Root() + "/state") << "not a folder";
  const auto r = run_.Run({"/debug"}, program);
  ASSERT_EQ(r.exitCode, kNoDisplayExit) << r.errorOutput;
  EXPECT_NE(r.errorOutput.find("Activity log folder: " + folder), std::string::npos)
      << r.errorOutput;
  EXPECT_EQ(ActivityLogsIn(folder), 1);
}

}  // namespace
}  // namespace cp

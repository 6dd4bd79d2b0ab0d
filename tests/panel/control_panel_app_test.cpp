#include "panel/control_panel_app.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "config/secret_store.h"
#include "panel/activity_log_folder.h"
#include "panel/startup_options.h"
#include "runtime/thread.h"
#include "tests/panel/panel_run.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

SettingsLocations LocationsIn(const std::string& root) {
  SettingsLocations loc;
  loc.machineWideBase = root + "/machine";
  loc.userBase = root + "/user";
  return loc;
}

std::string OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ControlPanelApp, StartUpIsCompleteWhenTheLoginLoopRunsAndReleasedAfterIt) {
  test::TempDir dir;
  setenv("XDG_DATA_HOME", (dir.Path() + "/data").c_str(), 1);
  CSettingsStore store(LocationsIn(dir.Path()),
                       std::make_shared<COwnerOnlySecretFile>(dir.Path() + "/user/secrets"));
  CControlPanelApp app(store);
  bool ran = false;
  app.SetLoginLoop([&](CControlPanelApp& self) {
    ran = true;
    const StartupOptions& o = GetStartupOptions();
    EXPECT_EQ(o.panelModel, 21);
    EXPECT_TRUE(IsHardwarePanelModel());
    EXPECT_TRUE(o.credentialsFromCommandLine);
    EXPECT_TRUE(o.serverFromCommandLine);
    EXPECT_TRUE(o.ipcEnabled);
    EXPECT_EQ(o.ipcMessage, 0u);
    EXPECT_EQ(o.dataDirectory, dir.Path() + "/data/Ombry/Teskal Control Panel");
    EXPECT_NE(o.restartCommandLine.find(" /modelk6 /ip_port 1234 /profile Studio /ipc_enable"),
              std::string::npos)
        << o.restartCommandLine;
    EXPECT_EQ(o.restartCommandLine.find("/login_name"), std::string::npos);
    EXPECT_EQ(self.Settings().GetProfileName(), "Studio");
    EXPECT_EQ(self.Settings().GetUserName(), "joe");
    EXPECT_EQ(self.Settings().GetAudioHardware(), 2);  // hardware defaults are in place
    EXPECT_EQ(GetSystemTimerResolution(), 4);
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
  });
  char a0[] = "controlpanel", a1[] = "/modelk6", a2[] = "/login_name", a3[] = "joe",
       a4[] = "/ip_port", a5[] = "1234", a6[] = "/profile", a7[] = "Studio", a8[] = "/ipc_enable";
  char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, nullptr};
  EXPECT_FALSE(app.InitInstance(9, argv));
  EXPECT_TRUE(ran);
  EXPECT_EQ(app.ExitCode(), 0);
  EXPECT_EQ(GetSystemTimerResolution(), 0);
  unsetenv("XDG_DATA_HOME");
}

TEST(ControlPanelApp, NoCommandLineEndsAtOnce) {
  test::TempDir dir;
  CSettingsStore store(LocationsIn(dir.Path()));
  CControlPanelApp app(store);
  bool ran = false;
  app.SetLoginLoop([&](CControlPanelApp&) { ran = true; });
  char* argv[] = {nullptr};
  EXPECT_FALSE(app.InitInstance(0, argv));
  EXPECT_FALSE(ran);
  EXPECT_EQ(app.ExitCode(), 1);
}

// The password must vanish from what other processes read as our command
// line. This runs in a fresh copy of the test program whose real argument
// memory carries a password; only the next test starts it.
TEST(ControlPanelAppInChild, DISABLED_ScrubsThePasswordFromItsOwnArguments) {
  const char* root = std::getenv("CP_SCRUB_CHILD_DIR");
  ASSERT_NE(root, nullptr) << "started by PasswordLeavesTheProcessCommandLine only";
  // Rebuild argv from the process's own argument area: glibc keeps argv[0]
  // as program_invocation_name, the other words follow it.
  const std::string before = OwnCommandLine();
  ASSERT_NE(before.find("Hunter2pw"), std::string::npos);
  std::vector<char*> argv;
  char* p = program_invocation_name;
  for (size_t used = 0; used < before.size(); p += std::strlen(p) + 1) {
    argv.push_back(p);
    used += std::strlen(p) + 1;
  }
  CSettingsStore store(LocationsIn(root),
                       std::make_shared<COwnerOnlySecretFile>(std::string(root) + "/user"));
  CControlPanelApp app(store);
  std::string during;
  app.SetLoginLoop([&](CControlPanelApp&) { during = OwnCommandLine(); });
  app.InitInstance(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(during.find("Hunter2pw"), std::string::npos);
  EXPECT_NE(during.find("/login_password"), std::string::npos);
  EXPECT_NE(during.find("JoeSmith"), std::string::npos);
  EXPECT_EQ(store.GetPassword(), "Hunter2pw");
}

TEST(ControlPanelApp, PasswordLeavesTheProcessCommandLine) {
  test::TempDir dir;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("CP_SCRUB_CHILD_DIR", dir.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.Path() + "/data").c_str(), 1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    execl(self.c_str(), self.c_str(),
          "--gtest_filter=ControlPanelAppInChild.DISABLED_ScrubsThePasswordFromItsOwnArguments",
          "--gtest_also_run_disabled_tests", "/login_name", "JoeSmith", "/login_password",
          "Hunter2pw", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child really ran the check (and did not skip it).
  EXPECT_EQ(test::ReadFileBytes(dir.Path() + "/user/Default/secrets.conf"),
            "Password = string \"Hunter2pw\"\n");
}

TEST(ActivityLogFolder, TheStateFolderUnlessItCannotBeUsed) {
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string saved = oldState ? oldState : "";
  setenv("XDG_STATE_HOME", "/state", 1);
  const auto yes = [](const std::string&) { return true; };
  const auto programOnly = [](const std::string& d) { return d == "/opt/panel"; };
  const auto no = [](const std::string&) { return false; };
  EXPECT_EQ(ChooseActivityLogFolder("/opt/panel", yes), "/state/Ombry/ControlPanel");
  EXPECT_EQ(ChooseActivityLogFolder("/opt/panel", programOnly), "/opt/panel");
  EXPECT_EQ(ChooseActivityLogFolder("/opt/panel", no), "/state/Ombry/ControlPanel");
  setenv("XDG_STATE_HOME", "relative", 1);  // not usable: the home folder decides
  EXPECT_EQ(ActivityLogStateFolder(),
            std::string(std::getenv("HOME")) + "/.local/state/Ombry/ControlPanel");
  if (oldState) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace cp

// Runs of the built program, checking what it leaves in the settings files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/panel/headless_harness.h"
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

TEST_F(StartupRun, APasswordFileOfTheAccountAloneIsStoredAndAnyOtherEndsTheStart) {
  const std::string file = run_.Root() + "/password";
  std::ofstream(file) << "Hunter2pw\n";
  chmod(file.c_str(), 0600);
  Run({"/login_name", "JoeSmith", "/login_password_file", file});
  EXPECT_EQ(ReadFileBytes(run_.SecretsFile()), "Password = string \"Hunter2pw\"\n");

  fs::remove(run_.SecretsFile());
  chmod(file.c_str(), 0640);
  const auto r = run_.Run({"/login_name", "Ann", "/login_password_file", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errorOutput.find("The password file " + file +
                               " may be read or changed by other accounts (mode 0640); make it "
                               "owner-only (chmod 600); the panel does not start"),
            std::string::npos)
      << r.errorOutput;
  EXPECT_EQ(r.errorOutput.find("Hunter2pw"), std::string::npos);
  // Refused before anything was stored.
  EXPECT_FALSE(fs::exists(run_.SecretsFile()));
  EXPECT_EQ(ReadFileBytes(run_.MachineFile()).find("Ann"), std::string::npos);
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

// --- The password in a running panel ---------------------------------------

// How often `secret` occurs in the readable memory of process `pid`, as
// UTF-8 and as UTF-16LE (the wire's form). Its first character is left out
// of the search: a moved-from short string keeps all but its first byte.
int CopiesInMemory(pid_t pid, const std::string& secret) {
  const std::string text = secret.substr(1);
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  int copies = 0;
  std::string line;
  std::vector<char> buffer;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.empty() || perms[0] != 'r' || line.find("[vvar") != std::string::npos) continue;
    const size_t dash = range.find('-');
    const uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // In pieces that overlap by a needle's length, so none is missed or
    // counted twice.
    constexpr uint64_t kPiece = 1 << 20;
    const size_t overlap = wide.size();
    buffer.resize(kPiece + overlap);
    for (uint64_t at = begin; at < end; at += kPiece) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece + overlap, end - at));
      const ssize_t n = ::pread(mem, buffer.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;
      const std::string_view area(buffer.data(), static_cast<size_t>(n));
      for (const std::string& needle : {text, wide}) {
        for (size_t hit = area.find(needle); hit != std::string_view::npos;
             hit = area.find(needle, hit + 1)) {
          copies += hit < kPiece;  // a hit in the overlap belongs to the next piece
        }
      }
    }
  }
  ::close(mem);
  return copies;
}

// A headless panel logged in to the simulator with a password no other
// memory of the process holds by chance.
class PasswordInMemory : public ::testing::Test {
 protected:
  static constexpr const char* kPassword = "Zq8vKp3wXrT5";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Their allocators keep freed blocks aside and reserve terabytes of
  // shadow memory: copies are counted in the plain build only.
  static constexpr bool kCountCopies = false;
#else
  static constexpr bool kCountCopies = true;
#endif

  void SetUp() override {
    if (!net_.Ready()) GTEST_SKIP() << "needs a test network: " << net_.Problem();
    std::string config = ReadFileBytes(test::SourceDir() + "/tools/stavrel-sim/demo.json");
    const std::string demo = "\"password\": \"demo\"";
    const size_t at = config.find(demo);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, demo.size(), std::string("\"password\": \"") + kPassword + "\"");
    const std::string configPath = run_.Root() + "/sim.json";
    std::ofstream(configPath) << config;
    sim_ = std::make_unique<test::Simulator>(net_, run_.Root(), configPath);
    ASSERT_TRUE(sim_->Ready()) << ReadFileBytes(run_.Root() + "/sim-stderr.txt");
  }

  std::vector<std::string> ServerOptions() const {
    return {"/ip_address", "127.0.0.1", "/ip_port", std::to_string(sim_->TcpPort()),
            "/login_name", "demo"};
  }

  // Logs in, counts the copies once logged in and again after a re-login.
  void ExpectNoCopiesOnceLoggedIn(std::vector<std::string> args, const std::string& input) {
    auto panel = test::StartHeadlessPanel(net_, run_, args);
    panel->Write(input);
    const std::string errors = run_.Root() + "/panel-stderr.txt";
    ASSERT_TRUE(panel->WaitFor("state 4 logged in")) << panel->Output() << ReadFileBytes(errors);
    // What every local account may read of the process.
    const std::string cmdline = ReadFileBytes("/proc/" + std::to_string(panel->Pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("/login_name"), std::string::npos);
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
    const int afterLogin = kCountCopies ? CopiesInMemory(panel->Pid(), kPassword) : 0;
    ASSERT_NE(sim_->Control("kick demo").find("OK"), std::string::npos);
    ASSERT_TRUE(panel->WaitFor("state 4 logged in", 2)) << panel->Output() << ReadFileBytes(errors);
    const int afterRelogin = kCountCopies ? CopiesInMemory(panel->Pid(), kPassword) : 0;
    if (kCountCopies) {
      std::printf("password copies in the panel: %d after login, %d after a re-login\n", afterLogin,
                  afterRelogin);
    }
    EXPECT_EQ(afterLogin, 0);
    EXPECT_EQ(afterRelogin, 0);
    panel->Write("quit\n");
    EXPECT_EQ(panel->Wait(), 0);
  }

  test::TestNetwork net_;
  test::PanelRun run_;
  std::unique_ptr<test::Simulator> sim_;
};

TEST_F(PasswordInMemory, NoCopyRemainsOfAPasswordFromTheCommandLine) {
  std::vector<std::string> args = ServerOptions();
  args.insert(args.end(), {"/login_password", kPassword});
  ExpectNoCopiesOnceLoggedIn(args, "");
}

TEST_F(PasswordInMemory, APasswordFileNeverShowsInTheCommandLineAndLeavesNoCopy) {
  const std::string file = run_.Root() + "/password";
  std::ofstream(file) << kPassword << "\n";
  chmod(file.c_str(), 0600);
  std::vector<std::string> args = ServerOptions();
  args.insert(args.end(), {"/login_password_file", file});
  ExpectNoCopiesOnceLoggedIn(args, "");
}

TEST_F(PasswordInMemory, APasswordOnStandardInputLeavesTheConsoleItsCommands) {
  std::vector<std::string> args = ServerOptions();
  args.insert(args.end(), {"/login_password", "-"});
  // The console's own commands follow the password line (quit ends the run).
  ExpectNoCopiesOnceLoggedIn(args, std::string(kPassword) + "\n");
}

// No core file, no debugger of the same account, no reading of its memory:
// the kernel then gives the process's /proc files to root. As root the
// program runs as "nobody" so that the owner tells.
TEST(PanelProcess, IsNotDumpable) {
  test::PanelRun run;
  test::ChildProcess::Options o;
  if (::geteuid() == 0) {
    chmod(run.Root().c_str(), 0755);
    o.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  o.argv.insert(o.argv.end(), {test::PanelRun::BuiltProgram(), "/headless"});
  o.env = run.Environment();
  o.pipeStdin = true;
  o.stderrPath = run.Root() + "/panel-stderr.txt";
  test::ChildProcess panel(o);
  ASSERT_TRUE(panel.WaitFor("headless panel started")) << ReadFileBytes(o.stderrPath);
  struct stat st {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(panel.Pid()) + "/mem").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  panel.Write("quit\n");
  EXPECT_EQ(panel.Wait(), 0) << ReadFileBytes(o.stderrPath);
}

}  // namespace
}  // namespace cp

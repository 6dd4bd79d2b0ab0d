// Domain logins against a real MIT Kerberos KDC and an OpenLDAP directory
// taking SASL GSSAPI binds, started once for all tests by the fixture
// scripts/domain-test-servers.sh in a network namespace of their own (CTest
// passes its folder in CP_DOMAIN_DIR). The test process joins that namespace
// before any thread starts, so the panel core, its login worker and the
// simulator it starts all run inside it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/domain_authenticator.h"
#include "tests/core/core_harness.h"
#include "tests/panel/headless_harness.h"
#include "tests/support/log_capture.h"

// The SASL GSSAPI module leaves a GSS name of the target behind when a bind
// fails on the Kerberos side (no KDC, an expired ticket): the system
// library's, freed by nobody, reported by LeakSanitizer at the end.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgssapi_krb5.so\n";
}

namespace cp {
namespace {

using test::CoreDriver;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kFailedText = "Failed to validate the login using Domain Authentication!";

// The fixture's folder, and why the tests cannot run (empty when they can).
struct Fixture {
  std::string dir;
  std::string problem;
  bool skip = false;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

class JoinServersNamespace : public ::testing::Environment {
 public:
  void SetUp() override {
    Fixture& f = TheFixture();
    if (::geteuid() != 0) {
      f.problem = "needs root (the servers run in a network namespace of their own)";
      f.skip = true;
      return;
    }
    const char* dir = std::getenv("CP_DOMAIN_DIR");
    if (dir == nullptr || *dir == '\0') {
      f.problem = "CP_DOMAIN_DIR is not set: run through ctest (fixture domain_servers)";
      return;
    }
    f.dir = dir;
    std::ifstream pidFile(f.dir + "/netns.pid");
    std::string pid;
    if (!(pidFile >> pid)) {
      f.problem = "no " + f.dir + "/netns.pid: the fixture did not start";
      return;
    }
    const int fd = ::open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      f.problem = "cannot join the servers' network namespace (process " + pid + ")";
    }
    if (fd >= 0) ::close(fd);
  }
};

const auto* const kJoin = ::testing::AddGlobalTestEnvironment(new JoinServersNamespace);

class DomainServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Fixture& f = TheFixture();
    if (f.skip) GTEST_SKIP() << f.problem;
    if (!f.problem.empty()) GTEST_FAIL() << f.problem;
    SetAddressTableSource(&test::OnlyLoopbackTwo);
    settings.Store().SetUseDomainAuthentication(true);
  }
  void TearDown() override {
    if (core) core->Shutdown();
    core.reset();
    SetAddressTableSource(nullptr);
  }
  // The Kerberos configuration and ticket cache of the fixture's folder
  // that the next core's logins use (no other thread runs meanwhile).
  static void UseKerberos(const std::string& config, const std::string& cache) {
    const std::string& dir = TheFixture().dir;
    ::setenv("KRB5_CONFIG", (dir + "/" + config).c_str(), 1);
    ::setenv("KRB5CCNAME", ("FILE:" + dir + "/" + cache).c_str(), 1);
  }
  void MakeCore(CDomainAuthentication::Limits limits = {}) {
    CoreParts parts;
    parts.store = &settings.Store();
    parts.sound = &sound;
    parts.domainAuthenticator = std::make_shared<CKerberosDomainAuthenticator>(limits);
    core = std::make_unique<CPanelCore>(parts);
    driver = std::make_unique<CoreDriver>(*core);
  }

  test::LogCapture log;
  test::PanelSettings settings;
  MemorySoundSystem sound;
  std::unique_ptr<CPanelCore> core;
  std::unique_ptr<CoreDriver> driver;
};

TEST_F(DomainServersTest, TheHeadlessPanelLogsInAsTheTicketsUser) {
  // The program as it starts, with no login name of its own: the parts it
  // makes for itself prove the ticket.
  test::PanelRun run;
  test::Simulator sim(run.Root());
  ASSERT_TRUE(sim.Ready()) << test::ReadFileBytes(run.Root() + "/sim-stderr.txt");
  std::filesystem::create_directories(std::filesystem::path(run.MachineFile()).parent_path());
  std::ofstream(run.MachineFile()) << "UseDomainAuthentication = number 1\n";
  test::ChildProcess::Options o;
  o.argv = {test::PanelRun::BuiltProgram(), "/headless", "/ip_address", "127.0.0.1", "/ip_port",
            std::to_string(sim.TcpPort())};
  o.env = run.Environment();
  o.env.push_back("KRB5_CONFIG=" + TheFixture().dir + "/krb5.conf");
  o.env.push_back("KRB5CCNAME=FILE:" + TheFixture().dir + "/ccache");
  o.pipeStdin = true;
  o.stderrPath = run.Root() + "/panel-stderr.txt";
  test::ChildProcess panel(o);
  EXPECT_TRUE(panel.WaitFor("state 4 logged in"))
      << panel.Output() << test::ReadFileBytes(o.stderrPath);
  // The ticket's account as login name and, enciphered, as password.
  EXPECT_NE(sim.Events().find("login accepted: 'demo'"), std::string::npos) << sim.Events();
  EXPECT_NE(sim.Events().find("domain password cipher"), std::string::npos) << sim.Events();
  panel.Signal(SIGTERM);
  EXPECT_EQ(panel.Wait(), 0);
}

TEST_F(DomainServersTest, EachFailingStepLogsItsLineAndFailsTheLogin) {
  struct Case {
    const char* what;
    const char* config;
    const char* cache;
    const char* line;    // the failing step's line
    const char* detail;  // what the libraries said about it
  };
  const Case cases[] = {
      {"no KDC reachable", "krb5-nokdc.conf", "ccache-tgt", "ldap_bind_s failed with 0x",
       "Cannot contact any KDC"},
      {"an expired ticket", "krb5.conf", "ccache-expired", "ldap_bind_s failed with 0x", "expired"},
      {"no directory on the realm's KDC host", "krb5-noldap.conf", "ccache",
       "ldap_connect failed with 0x", "ldap://127.0.0.1:389"},
      {"no ticket at all", "krb5.conf", "no-such-ccache", "krb5_cc_get_principal failed", ""},
  };
  // A server that is never reached: the proof fails before any connection.
  settings.ServerAt(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    UseKerberos(c.config, c.cache);
    MakeCore();
    const auto start = SteadyClock::now();
    core->Start();
    ASSERT_TRUE(driver->WaitForState(kSessionFailed, 20000)) << driver->Names();
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(driver->All<ev::SessionState>().back().errorText, kFailedText);
    bool stepLogged = false;
    for (const std::string& line : log.Messages()) {
      stepLogged = stepLogged || (line.find(c.line) != std::string::npos &&
                                  line.find(c.detail) != std::string::npos);
    }
    EXPECT_TRUE(stepLogged) << ::testing::PrintToString(log.Messages());
    EXPECT_TRUE(log.Contains(kFailedText));
    EXPECT_FALSE(log.Contains("login accepted"));
    EXPECT_LT(took, std::chrono::seconds(10));
    core->Shutdown();
    core.reset();
  }
}

TEST_F(DomainServersTest, AControllerThatNeverAnswersFailsTheLoginInItsTimeLimit) {
  // The realm's host 127.0.0.3 takes the connection and then stays silent.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(389);
  address.sin_addr.s_addr = htonl(0x7F000003);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  settings.ServerAt(9);
  UseKerberos("krb5-stall.conf", "ccache");
  MakeCore({1, 1});
  const auto start = SteadyClock::now();
  core->Start();
  ASSERT_TRUE(driver->WaitForState(kSessionFailed, 20000)) << driver->Names();
  const auto took = SteadyClock::now() - start;
  ::close(listener);
  // The client's own time-out (LDAP_TIMEOUT, -5).
  EXPECT_TRUE(log.Contains("ldap_bind_s failed with 0xfffffffb (ldap://127.0.0.3:389: Timed out"))
      << ::testing::PrintToString(log.Messages());
  EXPECT_TRUE(log.Contains(kFailedText));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace cp

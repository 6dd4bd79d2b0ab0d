// The computer's power through the login manager's published interface, on
// a bus of the test's own with python3-dbusmock's logind stand-in: the
// service's calls and signal, and the core's shutdown question around them
// (asked on a hardware panel model when the system or the desktop session
// ends; "Yes" powers off after the logout, "No" keeps the inhibitor).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/product_names.h"
#include "core/panel_core.h"
#include "integration/logind_service.h"
#include "tests/core/simulator_core_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

using test::ChildProcess;
using test::PrivateBus;
using test::TempDir;

// Checked on both sides: Holds() compares it with the name an inhibitor carries, and the core
// tests look for it in the question's text and title. The core has to build the same string for
// them to pass.
const std::string kWho = std::string(kProductName) + " Control Panel";

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The test's own connection to the stand-in: what it was asked, its
// inhibitors, and its signal.
class LogindMock {
 public:
  explicit LogindMock(const std::string& address) {
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION makes GDBus register with the bus daemon, without which no call by
    // bus name would be routed. On failure bus_ stays null and Call() answers null from then on.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) g_error_free(error);
  }
  ~LogindMock() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  LogindMock(const LogindMock&) = delete;
  LogindMock& operator=(const LogindMock&) = delete;

  bool Serving() {
    GVariant* r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", "org.freedesktop.login1"));
    if (r == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has != FALSE;
  }
  // "what|who|why|mode" of each inhibitor the stand-in holds.
  std::vector<std::string> Inhibitors() {
    std::vector<std::string> out;
    GVariant* r = Manager("ListInhibitors", nullptr);
    if (r == nullptr) return {"(no answer)"};
    GVariantIter* it = nullptr;
    g_variant_get(r, "(a(ssssuu))", &it);
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    // "&s" lends pointers into the reply instead of copying, so the strings are copied into `out`
    // before r is released below.
    while (g_variant_iter_next(it, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
      out.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    }
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }
  // Each call the stand-in took: the method and its arguments as text.
  std::vector<std::string> Calls(const std::string& method) {
    std::vector<std::string> out;
    GVariant* r = Mock("GetMethodCalls", g_variant_new("(s)", method.c_str()));
    if (r == nullptr) return {"(no answer)"};
    GVariantIter* it = nullptr;
    g_variant_get(r, "(a(tav))", &it);
    guint64 when = 0;
    GVariant* args = nullptr;
    // "@av" hands out a new reference each round, and g_variant_iter_next, unlike
    // g_variant_iter_loop, does not drop it; hence the unref in the body. A call with one boolean
    // argument becomes "PowerOff [<true>]".
    while (g_variant_iter_next(it, "(t@av)", &when, &args)) {
      gchar* text = g_variant_print(args, FALSE);
      out.push_back(method + " " + text);
      g_free(text);
      g_variant_unref(args);
    }
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }
  void ClearCalls() {
    if (GVariant* r = Mock("ClearCalls", nullptr)) g_variant_unref(r);
  }
  void PrepareForShutdown(bool starting) {
    // EmitSignal takes the interface, the signal's name, its D-Bus signature and the arguments,
    // each wrapped in a variant. g_variant_new consumes the builder, so it needs no clearing
    // afterwards.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(starting));
    GVariant* r = Mock("EmitSignal", g_variant_new("(sssav)", "org.freedesktop.login1.Manager",
                                                   "PrepareForShutdown", "b", &args));
    if (r != nullptr) g_variant_unref(r);
  }

 private:
  // Blocks for up to 5 s. The reply belongs to the caller, who must unref it; null means no
  // connection or an error. A freshly made `args` is floating, and the GDBus call takes it over.
  GVariant* Call(const char* name, const char* path, const char* interface, const char* method,
                 GVariant* args) {
    if (bus_ == nullptr) return nullptr;
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, name, path, interface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (r == nullptr) {
      last_ = error->message;
      g_error_free(error);
    }
    return r;
  }
  GVariant* Manager(const char* method, GVariant* args) {
    return Call("org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", method, args);
  }
  GVariant* Mock(const char* method, GVariant* args) {
    return Call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                method, args);
  }

  GDBusConnection* bus_ = nullptr;
  std::string last_;
};

// One bus and one stand-in for the whole program.
struct LogindWorld {
  TempDir dir;
  PrivateBus bus{dir.Path()};
  std::unique_ptr<ChildProcess> logind;
  std::unique_ptr<LogindMock> mock;
  bool ready = false;

  LogindWorld() {
    // Leaves `mock` null and `ready` false, so a test must check `ready` before it touches the
    // mock.
    if (!bus.Ready()) return;
    logind = bus.RunMockTemplate("logind");
    mock = std::make_unique<LogindMock>(bus.Address());
    ready = WaitUntil([this] { return mock->Serving(); });
  }
};

// Made at the first test that needs it, ended (the stand-in and the bus
// stopped) when the program's tests end.
LogindWorld* g_world = nullptr;

class LogindEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_world;
    g_world = nullptr;
  }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LogindEnvironment);

LogindWorld& World() {
  // Built on demand, so a run that filters these tests out starts no bus. A world that failed to
  // start is kept too: later tests fail on `ready` without waiting for another start.
  if (g_world == nullptr) g_world = new LogindWorld();
  return *g_world;
}

class LogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(World().ready) << World().bus.Log("dbus-daemon")
                               << World().bus.Log("dbusmock-logind");
    mock().ClearCalls();
    ASSERT_TRUE(mock().Inhibitors().empty()) << "an inhibitor left by an earlier test";
  }
  LogindMock& mock() { return *World().mock; }
  std::shared_ptr<CLogindService> Service() {
    return std::make_shared<CLogindService>(World().bus.Address());
  }
  // Compares the whole entry, so the kind of lock ("shutdown") and its mode ("delay") are verified
  // along with the two names.
  bool Holds(const std::string& why) {
    for (const std::string& i : mock().Inhibitors()) {
      if (i == "shutdown|" + kWho + "|" + why + "|delay") return true;
    }
    return false;
  }
  test::LogCapture log;
};

TEST_F(LogindTest, TheDelayInhibitorIsHeldUntilReleasedOrTheServiceEnds) {
  {
    auto service = Service();
    service->TakeDelayInhibitor(kWho, "first");
    service->TakeDelayInhibitor(kWho, "first");  // one is held, not two
    ASSERT_TRUE(WaitUntil([&] { return service->HoldsInhibitor(); })) << log.Lines().size();
    EXPECT_TRUE(Holds("first"));
    EXPECT_EQ(mock().Inhibitors().size(), 1u);
    service->ReleaseDelayInhibitor();
    EXPECT_TRUE(WaitUntil([&] { return mock().Inhibitors().empty(); }));
    EXPECT_FALSE(service->HoldsInhibitor());

    service->TakeDelayInhibitor(kWho, "second");
    ASSERT_TRUE(WaitUntil([&] { return Holds("second"); }));
  }
  // The end of the service (the program) lets it go as well.
  EXPECT_TRUE(WaitUntil([&] { return mock().Inhibitors().empty(); }));
  // Released before the answer came: never kept.
  {
    auto service = Service();
    service->TakeDelayInhibitor(kWho, "third");
    service->ReleaseDelayInhibitor();
  }
  EXPECT_TRUE(WaitUntil([&] { return mock().Inhibitors().empty(); }));
}

TEST_F(LogindTest, PowerOffAsksInteractivelyAndTheSignalReachesTheHandler) {
  auto service = Service();
  // The handler may run while the test's thread reads `seen`, so both sides take the lock.
  std::mutex m;
  std::vector<bool> seen;
  service->SetShutdownHandler([&](bool starting) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(starting);
  });
  // D-Bus does not store signals for late listeners: one emitted before the service is connected
  // would be lost and the count of two never reached.
  ASSERT_TRUE(WaitUntil([&] { return service->Connected(); }));
  mock().PrepareForShutdown(true);
  mock().PrepareForShutdown(false);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return seen.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  }
  service->PowerOff();
  ASSERT_TRUE(WaitUntil([&] { return !mock().Calls("PowerOff").empty(); }));
  // The whole list is compared, so a second call would fail as well. The <true> is logind's
  // "interactive" argument, which allows an authorisation prompt.
  EXPECT_EQ(mock().Calls("PowerOff"), std::vector<std::string>{"PowerOff [<true>]"});
  EXPECT_TRUE(log.Contains("The login manager powers the computer off"));
}

// No bus, or a bus without a login manager: one line, and the panel
// carries on.
TEST_F(LogindTest, WithoutTheLoginManagerEachOperationIsSkippedWithALogLine) {
  {
    // Two operations are tried but one log line is expected. The block ends the service before the
    // lines are counted.
    CLogindService service("unix:path=" + World().dir.File("no-such-bus"));
    service.TakeDelayInhibitor(kWho, "x");
    service.PowerOff();
  }
  EXPECT_EQ(log.Count("The system bus cannot be reached"), 1) << log.Lines().size();
  TempDir other;
  PrivateBus empty(other.Path());
  ASSERT_TRUE(empty.Ready());
  {
    CLogindService service(empty.Address());
    service.TakeDelayInhibitor(kWho, "x");
    service.PowerOff();
    service.ReleaseDelayInhibitor();
  }
  EXPECT_EQ(log.Count("No login manager (org.freedesktop.login1) on the system bus"), 1);
  EXPECT_FALSE(log.Contains("***ERROR***"));
}

// --- the core around it -------------------------------------------------------

// Records the dialogs the core asks for; answers nothing by itself.
class RecordingDialogs final : public IPanelDialogs {
 public:
  // Other kinds of dialog are dropped. As nothing is answered here, a question stays open until
  // the test calls AnswerDialog.
  void ShowDialog(const DialogRequest& request, int) override {
    if (const auto* q = std::get_if<dlg::ShutdownQuestion>(&request)) questions.push_back(*q);
  }
  std::vector<dlg::ShutdownQuestion> questions;
};

// A core at its login dialog (no server configured: it waits there).
class LogindCoreTest : public LogindTest {
 protected:
  // `parts` carries plain pointers to the fixture's settings, sound and dialogs, which must
  // outlive the core. The driver is built on this one core, so each new core gets a new driver and
  // the old one must not be polled after core.reset().
  void MakeCore(bool hardware) {
    power = Service();
    CoreParts parts;
    parts.store = &settings.Store();
    parts.sound = &sound;
    parts.dialogs = &dialogs;
    parts.hardwarePanel = hardware;
    parts.panelModel = hardware ? 20 : 10;
    parts.windowOptions.hardwareModel = hardware;
    parts.power = power;
    core = std::make_unique<CPanelCore>(parts);
    driver = std::make_unique<test::CoreDriver>(*core);
    core->Start();
    driver->PollFor(50);
  }
  // Drives the core inside the condition, since a plain sleep would leave its pending work undone.
  // `n` is a minimum; that there is no surplus question has to be checked separately.
  bool Asked(size_t n) {
    return WaitUntil([&] {
      driver->PollFor(10);
      return dialogs.questions.size() >= n;
    });
  }
  void Answer(bool yes) {
    core->AnswerDialog(answer::ShutdownQuestion{yes});
    driver->PollFor(50);
  }
  // The core shares ownership of the service, so it goes first; the second reset then drops the
  // last reference and with it any inhibitor, before the next test's SetUp looks for leftovers.
  void TearDown() override {
    core.reset();
    power.reset();
  }

  test::PanelSettings settings;
  MemorySoundSystem sound;
  RecordingDialogs dialogs;
  std::shared_ptr<CLogindService> power;
  std::unique_ptr<CPanelCore> core;
  std::unique_ptr<test::CoreDriver> driver;
};

TEST_F(LogindCoreTest, AHardwareModelAsksBeforeTheSystemOrTheSessionEnds) {
  struct Case {
    const char* name;
    bool systemShutdown;  // else the desktop session ends (logout)
    bool yes;
    bool powersOff;
  };
  // Only a confirmed logout expects a PowerOff call. After a confirmed system shutdown the
  // computer is already going down, so releasing the inhibitor is enough and the count stays 0.
  for (const Case& c :
       {Case{"power-off, no", true, false, false},
        Case{"power-off, yes: it goes on by itself", true, true, false},
        Case{"logout, no", false, false, false}, Case{"logout, yes", false, true, true}}) {
    SCOPED_TRACE(c.name);
    mock().ClearCalls();
    dialogs.questions.clear();
    log.Clear();
    MakeCore(true);
    // Waits for the core's own inhibitor first, so that the announcement comes when the delay is
    // already in force.
    ASSERT_TRUE(WaitUntil([&] { return Holds("The operator confirms the shutdown of the panel"); }))
        << "no inhibitor taken";
    if (c.systemShutdown) {
      mock().PrepareForShutdown(true);
      mock().PrepareForShutdown(true);  // while it is open: asked once
    } else {
      EXPECT_FALSE(core->QueryEndSession()) << "a hardware model refuses the session's end";
      EXPECT_FALSE(core->QueryEndSession());
    }
    ASSERT_TRUE(Asked(1));
    if (c.systemShutdown) {
      // Both announcements must have arrived before the questions are counted; otherwise a late
      // second one could make "asked once" pass by luck.
      ASSERT_TRUE(WaitUntil(
          [&] { return log.Count("The login manager announces the computer's shutdown") == 2; }));
    }
    driver->PollFor(20);
    EXPECT_EQ(dialogs.questions[0].text, "Are you sure you wish to shutdown the " + kWho + "?");
    EXPECT_EQ(dialogs.questions[0].title, kWho + " Shutdown");
    EXPECT_FALSE(core->QuitRequested()) << "decided before the answer";
    Answer(c.yes);
    EXPECT_EQ(core->QuitRequested(), c.yes);
    if (c.yes) {
      core->Shutdown();  // the front-end's orderly end
      EXPECT_TRUE(WaitUntil([&] { return mock().Inhibitors().empty(); })) << "still delayed";
    } else {
      // Gives a wrong release 100 ms to show itself before the inhibitor is checked.
      driver->PollFor(100);
      EXPECT_FALSE(mock().Inhibitors().empty()) << "a no lets the system's shutdown go";
    }
    // The core's share of the service must go first, or power.reset() would not end it and a
    // PowerOff still under way could be missed by the count below.
    core.reset();
    power.reset();  // waits for the service's calls
    EXPECT_EQ(mock().Calls("PowerOff").size(), c.powersOff ? 1u : 0u);
    EXPECT_EQ(dialogs.questions.size(), 1u);
  }
}

TEST_F(LogindCoreTest, ADesktopModelTakesNoInhibitorAndLetsTheSystemGo) {
  MakeCore(false);
  // There is no inhibitor to wait for on this model, so the connection itself shows that the
  // service is listening.
  ASSERT_TRUE(WaitUntil([&] { return power->Connected(); }));
  EXPECT_TRUE(core->QueryEndSession());
  mock().PrepareForShutdown(true);
  // The log line proves that the signal arrived, so the empty lists below mean it was ignored and
  // not merely late.
  ASSERT_TRUE(WaitUntil(
      [&] { return log.Contains("The login manager announces the computer's shutdown"); }));
  driver->PollFor(20);
  EXPECT_TRUE(dialogs.questions.empty());
  EXPECT_TRUE(mock().Inhibitors().empty());
  EXPECT_FALSE(core->QuitRequested());
}

}  // namespace
}  // namespace cp

namespace cp {
namespace {

// A hardware model logged in to the simulator: the panel's window logic asks
// the question; "Yes" ends the panel (logged out) before the computer goes.
class LogindPanelTest : public test::SimulatorCoreTest {
 protected:
  // `power` is copied into the parts here, so a test must set it before it calls OpenPanel(). The
  // method is const, hence the cast to hand out the recorder as a writable object.
  void Configure(CoreParts& parts) const override {
    parts.hardwarePanel = true;
    parts.panelModel = 20;
    parts.windowOptions.hardwareModel = true;
    parts.dialogs = const_cast<RecordingDialogs*>(&dialogs);
    parts.power = power;
  }
  void TearDown() override {
    SimulatorCoreTest::TearDown();
    core.reset();
    power.reset();
  }
  RecordingDialogs dialogs;
  std::shared_ptr<CLogindService> power;
};

TEST_F(LogindPanelTest, TheOpenPanelAsksAndAYesLogsOutBeforeThePowerGoes) {
  ASSERT_TRUE(World().ready);
  for (const bool systemShutdown : {true, false}) {
    SCOPED_TRACE(systemShutdown ? "the system shuts down" : "the session ends");
    World().mock->ClearCalls();
    dialogs.questions.clear();
    power = std::make_shared<CLogindService>(World().bus.Address());
    OpenPanel();
    ASSERT_TRUE(WaitUntil([&] { return power->HoldsInhibitor(); }));
    if (systemShutdown) {
      World().mock->PrepareForShutdown(true);
    } else {
      EXPECT_FALSE(core->QueryEndSession());
    }
    ASSERT_TRUE(WaitUntil([&] {
      driver->PollFor(10);
      return !dialogs.questions.empty();
    }));
    EXPECT_EQ(dialogs.questions[0].text, "Are you sure you wish to shutdown the " + kWho + "?");
    core->AnswerDialog(answer::ShutdownQuestion{true});
    driver->PollFor(50);
    ASSERT_TRUE(core->QuitRequested());
    // The yes has been taken but Shutdown() has not run, so the panel is still logged in and no
    // power-off may have been sent.
    EXPECT_TRUE(World().mock->Calls("PowerOff").empty()) << "powered off before the logout";
    core->Shutdown();
    // The simulator's log runs on through both rounds, so the second round expects two disconnects
    // in total.
    EXPECT_TRUE(WaitLogged("disconnect ", systemShutdown ? 1 : 2)) << sim->Events();
    core.reset();
    power.reset();
    // No wait is needed: both owners of the service are gone, and its end gives the inhibitor
    // back.
    EXPECT_TRUE(World().mock->Inhibitors().empty());
    EXPECT_EQ(World().mock->Calls("PowerOff").size(), systemShutdown ? 0u : 1u);
  }
}

}  // namespace
}  // namespace cp

// "/ipc_enable" on a private session bus: the end of the main panel is two
// signals named like the registered message, (3, 0) then (1, 1), and the
// controlling program's "Configuration.txt" is gone afterwards.

#include "ui/ipc_announcer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "panel/ipc_message.h"
#include "tests/panel/headless_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt_app.h"

// Read by LeakSanitizer (builds with it) for the whole ui test program:
// libdbus keeps a buffer of the session-bus connection (this test's, and the
// one Qt's desktop integration opens) until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace cp::ui {
namespace {

TEST(IpcAnnouncement, TwoSignalsOnTheSessionBusAndTheControllingProgramsFileDeleted) {
  test::QtApp();
  test::ChildProcess::Options daemonOptions;
  daemonOptions.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"};
  test::ChildProcess daemon(daemonOptions);
  ASSERT_TRUE(daemon.WaitFor("unix:", 1, 10000)) << "no private bus";
  std::string address = daemon.Output();
  address = address.substr(address.find("unix:"));
  address = address.substr(0, address.find('\n'));
  // The panel's session bus is this private one (read at its first use).
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  test::ChildProcess::Options monitorOptions;
  monitorOptions.argv = {"/usr/bin/dbus-monitor", "--address", address,
                         std::string("type='signal',interface='") + kIpcBusInterface + "'"};
  test::ChildProcess monitor(monitorOptions);
  // The monitor is listening once the bus has greeted it.
  ASSERT_TRUE(monitor.WaitFor("NameAcquired", 1, 10000)) << monitor.Output();

  test::TempDir folder;
  const std::string file = folder.Path() + "/" + kIpcConfigurationFile;
  std::ofstream(file) << "owned by the controlling program\n";

  EXPECT_TRUE(AnnouncePanelEnd(QString::fromStdString(folder.Path())));
  const std::string member = std::string("member=") + kIpcMessageName;
  ASSERT_TRUE(monitor.WaitFor(member, 2, 10000)) << monitor.Output();
  EXPECT_FALSE(std::ifstream(file).good()) << "Configuration.txt is still there";

  const std::string out = monitor.Output();
  const size_t first = out.find(member);
  const size_t second = out.find(member, first + 1);
  const std::string firstArgs = out.substr(first, second - first);
  const std::string secondArgs = out.substr(second);
  EXPECT_NE(firstArgs.find("uint32 3\n   uint32 0"), std::string::npos) << firstArgs;
  EXPECT_NE(secondArgs.find("uint32 1\n   uint32 1"), std::string::npos) << secondArgs;
  EXPECT_NE(out.find(std::string("path=") + kIpcBusPath), std::string::npos) << out;

  // Without the file the announcement is the same (a missing file is no error).
  EXPECT_TRUE(AnnouncePanelEnd(QString::fromStdString(folder.Path())));
  EXPECT_TRUE(monitor.WaitFor(member, 4, 10000)) << monitor.Output();
}

}  // namespace
}  // namespace cp::ui

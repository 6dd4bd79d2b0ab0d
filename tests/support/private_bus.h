// Header-only: test programs are built from *_test.cpp files alone.
// A D-Bus message bus of the test's own (dbus-daemon on a socket in a
// temporary folder), never the machine's system or session bus, and the
// stand-in services the tests start on it (python3-dbusmock, Debian's
// /usr/bin/python3 with its packages).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/panel/headless_harness.h"

namespace cp::test {

class PrivateBus {
 public:
  explicit PrivateBus(const std::string& folder)
      : folder_(folder), address_("unix:path=" + folder + "/bus") {
    ChildProcess::Options o;
    o.argv = WithParent({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--address=" + address_, "--print-address=1"});
    o.stderrPath = folder + "/dbus-daemon.log";
    daemon_ = std::make_unique<ChildProcess>(o);
    // It prints its address once it listens.
    ready_ = daemon_->Started() && daemon_->WaitFor("unix:path=", 1, 10000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Address() const { return address_; }

  // A program on this bus: both bus addresses of its environment name it.
  std::unique_ptr<ChildProcess> Run(std::vector<std::string> argv, const std::string& logName) {
    ChildProcess::Options o;
    o.argv = WithParent(std::move(argv));
    o.env = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "DBUS_SYSTEM_BUS_ADDRESS=" + address_,
             "PYTHONUNBUFFERED=1", "HOME=" + folder_};
    o.stderrPath = folder_ + "/" + logName + ".log";
    return std::make_unique<ChildProcess>(o);
  }
  // python3-dbusmock with one of its templates, claiming its service's name
  // on this bus; it prints each call it takes.
  std::unique_ptr<ChildProcess> RunMockTemplate(const std::string& name) {
    return Run({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", name},
               "dbusmock-" + name);
  }
  std::string Log(const std::string& logName) const {
    return ReadFileBytes(folder_ + "/" + logName + ".log");
  }

 private:
  // Ends with the test program, also when it is killed or stops at a
  // sanitizer's report without its clean-up.
  static std::vector<std::string> WithParent(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    return argv;
  }

  std::string folder_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ready_ = false;
};

}  // namespace cp::test

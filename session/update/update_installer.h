// Launching a downloaded update installer: made executable by its owner
// only and started detached (own session, no shell), so that it outlives
// the panel that quits for it. The installer is started from the descriptor
// on which it was checked, so the file that runs is the file that was
// verified, whatever happens to its name meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cp {

class IInstallerLauncher {
 public:
  virtual ~IInstallerLauncher() = default;
  // Starts the file open on `fd` (read access) with `arguments` (not
  // counting the program itself); `path` is its name, the program's first
  // word. 0 when it was started, else an errno value: a file that cannot be
  // executed (e.g. on a file system mounted noexec) is a failure.
  virtual int Launch(int fd, const std::string& path,
                     const std::vector<std::string>& arguments) = 0;
};

// The real launcher: fchmod 0700, then a double fork with setsid() and
// fexecve(); the panel's environment is passed on, standard input and output
// go to /dev/null. Exec failures are reported back through a pipe.
class CDetachedInstallerLauncher final : public IInstallerLauncher {
 public:
  int Launch(int fd, const std::string& path, const std::vector<std::string>& arguments) override;
};

// The words of a restart command line as built at start-up (quoted program
// path, then the arguments; double quotes group, backslash escapes inside
// quotes), without "/login_name" and "/login_password" and their values:
// an installer never learns the password, and the restarted panel finds the
// credentials in the settings store.
std::vector<std::string> InstallerRestartArguments(std::string_view restartCommandLine);

}  // namespace cp

// Launching a downloaded update installer: made executable by its owner
// only and started detached (own session, no shell), so that it outlives
// the panel that quits for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cp {

class IInstallerLauncher {
 public:
  virtual ~IInstallerLauncher() = default;
  // Starts `path` with `arguments` (not counting the program itself).
  // 0 when started, else an errno value.
  virtual int Launch(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

// The real launcher: chmod 0700, then a double fork with setsid() and
// execve(); the panel's environment is passed on, standard input and output
// go to /dev/null. Exec failures are reported back through a pipe.
class CDetachedInstallerLauncher final : public IInstallerLauncher {
 public:
  int Launch(const std::string& path, const std::vector<std::string>& arguments) override;
};

// The words of a restart command line as built at start-up (quoted program
// path, then the arguments; double quotes group, backslash escapes inside
// quotes), without "/login_name" and "/login_password" and their values:
// an installer never learns the password, and the restarted panel finds the
// credentials in the settings store.
std::vector<std::string> InstallerRestartArguments(std::string_view restartCommandLine);

}  // namespace cp

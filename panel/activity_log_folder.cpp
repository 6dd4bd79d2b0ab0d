#include "panel/activity_log_folder.h"

#include <unistd.h>

#include <cstdlib>

#include "config/product_names.h"
#include "config/settings_key.h"
#include "runtime/log.h"

namespace cp {

std::string ActivityLogStateFolder() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/" + kCompanyName + "/ControlPanel";
}

std::string ChooseActivityLogFolder(const std::string& programDirectory,
                                    const std::function<bool(const std::string&)>& usable) {
  const std::string state = ActivityLogStateFolder();
  if (!state.empty() && usable(state)) return state;
  if (!programDirectory.empty() && usable(programDirectory)) return programDirectory;
  return state;
}

int32_t OpenActivityLogForProgram(const std::string& programDirectory) {
  const std::string folder = ChooseActivityLogFolder(programDirectory, [](const std::string& d) {
    return MakeFolders(d, 0700) && ::access(d.c_str(), W_OK | X_OK) == 0;
  });
  const int32_t result = OpenActivityLog(folder);
  if (result == 0) LogMessage("***NOTICE*** Activity log folder: %s", folder.c_str());
  return result;
}

}  // namespace cp

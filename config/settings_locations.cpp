/*
 * Works out the machine-wide and per-user settings folders from the environment and checks profile
 * names. FromEnvironment picks the two bases, and the root methods append the same product path to
 * each.
 */
#include "config/settings_locations.h"

#include <cstdlib>

#include "config/product_names.h"
#include "runtime/text.h"

namespace cp {
namespace {

std::string RootBelow(const std::string& base) {
  // An empty base stays empty; otherwise the result would be a path directly below "/".
  if (base.empty()) return {};
  return base + "/" + kCompanyName + "/ControlPanel";
}

}  // namespace

SettingsLocations SettingsLocations::FromEnvironment() {
  SettingsLocations loc;
  loc.machineWideBase = "/etc/xdg";
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
    // The first absolute entry; relative entries are not valid there.
    std::string_view rest(dirs);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // "conf:/opt/xdg:/etc" yields "/opt/xdg"; "conf" alone leaves the default.
      if (!entry.empty() && entry.front() == '/') {
        loc.machineWideBase = std::string(entry);
        break;
      }
      // npos + 1 wraps to 0, so without this break the last entry would be examined forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // An empty or relative value is passed over in favour of HOME.
  if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && home[0] == '/') {
    loc.userBase = home;
  } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    loc.userBase = std::string(h) + "/.config";
  }
  return loc;
}

std::string SettingsLocations::MachineWideRoot() const {
  return RootBelow(machineWideBase);
}
std::string SettingsLocations::UserRoot() const {
  return RootBelow(userBase);
}

const char* ProfileNameProblem(std::string_view name) {
  if (Trim(name).empty()) return "it is empty";
  if (Utf8Length(name) > kMaxProfileNameChars) return "it has 50 or more characters";
  if (name == "." || name == "..") return "it names a folder of its own";
  // With a signed char, UTF-8 bytes from 0x80 up would be negative and be refused as control
  // characters.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return "it contains a slash or backslash";
    if (c < 0x20 || c == 0x7F) return "it contains control characters";
  }
  return nullptr;
}

}  // namespace cp

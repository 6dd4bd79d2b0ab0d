// Where the settings live: a machine-wide location and a per-user location of
// the same layout,
//   <base>/Ombry/ControlPanel/settings.conf            root values ("Profile")
//   <base>/Ombry/ControlPanel/<profile>/settings.conf  values of one profile
// with <base> the first folder of $XDG_CONFIG_DIRS (default /etc/xdg) for the
// machine and $XDG_CONFIG_HOME (default ~/.config) for the user.
#pragma once

#include <string>
#include <string_view>

namespace cp {

inline constexpr const char kSettingsFileName[] = "settings.conf";
inline constexpr const char kDefaultProfileName[] = "Default";
// Longest profile name: the name must fit a 50-character buffer with its end.
inline constexpr size_t kMaxProfileNameChars = 49;

struct SettingsLocations {
  std::string machineWideBase;
  std::string userBase;  // empty when neither $XDG_CONFIG_HOME nor $HOME is known
  // Treats the machine-wide location as not writable whatever the file
  // permissions say (a process running as root may write anywhere).
  bool machineWideReadOnly = false;

  static SettingsLocations FromEnvironment();

  // "<base>/Ombry/ControlPanel"; empty when the base is unknown.
  std::string MachineWideRoot() const;
  std::string UserRoot() const;
};

// Why `name` cannot be used as a profile folder name, or nullptr when it can:
// empty after trimming, 50 or more characters, '/' or '\\', "." or "..", or
// control characters.
const char* ProfileNameProblem(std::string_view name);

}  // namespace cp

// Where the activity log ("/debug") is written: the program folder when we may
// write there, else the per-user state folder
// ($XDG_STATE_HOME, default ~/.local/state)/Ombry/ControlPanel.
#pragma once

#include <functional>
#include <string>

namespace cp {

// The per-user fall-back folder; empty when neither variable is usable.
std::string ActivityLogFallbackFolder();

// `programDirectory` when `writable` says so, else the fall-back folder.
std::string ChooseActivityLogFolder(const std::string& programDirectory,
                                    const std::function<bool(const std::string&)>& writable);

// Opens the activity log in the chosen folder (creating the fall-back folder
// when needed) and logs which folder is used. Returns 0 or the error of
// OpenActivityLog.
int32_t OpenActivityLogForProgram(const std::string& programDirectory);

}  // namespace cp

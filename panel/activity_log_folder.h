// Where the activity log ("/debug") is written: the per-user state folder
// ($XDG_STATE_HOME, default ~/.local/state)/Ombry/ControlPanel, created
// owner-only when missing; the program folder only when the state folder
// cannot be used.
#pragma once

#include <functional>
#include <string>

namespace cp {

// The per-user state folder; empty when neither variable is usable.
std::string ActivityLogStateFolder();

// The state folder when `usable` accepts it, else `programDirectory` when
// `usable` accepts that, else the state folder (whose opening then fails
// and is logged).
std::string ChooseActivityLogFolder(const std::string& programDirectory,
                                    const std::function<bool(const std::string&)>& usable);

// Opens the activity log in the chosen folder and logs which folder is used.
// Returns 0 or the error of OpenActivityLog.
int32_t OpenActivityLogForProgram(const std::string& programDirectory);

}  // namespace cp

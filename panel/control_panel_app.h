// The application: start-up from the command line, the login loop, and the
// release of what start-up took.
#pragma once

#include <functional>

#include "config/settings_store.h"
#include "panel/command_line.h"

namespace cp {

class CControlPanelApp {
 public:
  // Runs between start-up and release; it is the login-then-panel cycle.
  using LoginLoop = std::function<void(CControlPanelApp&)>;

  explicit CControlPanelApp(CSettingsStore& settings);

  void SetLoginLoop(LoginLoop loop) { loginLoop_ = std::move(loop); }

  // Reads the command line into the process's StartupOptions (and wipes any
  // password from the process's argument memory; a password file or line
  // that cannot be used ends the start with exit code 1), prepares the data folder,
  // selects the settings profile and stores the command-line overrides, opens
  // the activity log when asked, forces the hardware panel defaults, prepares
  // sockets and the timer resolution, runs the login loop and releases the
  // timer resolution and activity log again. Returns false in every case: the
  // process ends when it returns.
  bool InitInstance(int argc, char** argv);

  // 0 after a complete run, 1 when start-up could not begin (no command
  // line, or a password option that could not be used).
  int ExitCode() const { return exitCode_; }
  CSettingsStore& Settings() { return settings_; }

 private:
  void ApplyCommandLine(const CommandLine& cl, StartupOptions& options);

  CSettingsStore& settings_;
  LoginLoop loginLoop_;
  int exitCode_ = 0;
};

}  // namespace cp

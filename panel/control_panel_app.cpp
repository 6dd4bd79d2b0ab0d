#include "panel/control_panel_app.h"

#include <csignal>
#include <string>
#include <vector>

#include "config/product_names.h"
#include "config/secret_wipe.h"
#include "panel/activity_log_folder.h"
#include "panel/ipc_message.h"
#include "runtime/log.h"
#include "runtime/stderr_route.h"
#include "runtime/thread.h"

namespace cp {

CControlPanelApp::CControlPanelApp(CSettingsStore& settings) : settings_(settings) {}

void CControlPanelApp::ApplyCommandLine(const CommandLine& cl, StartupOptions& options) {
  settings_.SelectProfile(cl.profile);
  if (!cl.loginName.empty()) {
    settings_.SetUserName(cl.loginName);
    settings_.SetPassword(cl.loginPassword);
    options.credentialsFromCommandLine = true;
  }
  if (!cl.serverAddress.empty()) {
    settings_.SetServerIPAddress(cl.serverAddress);
    options.serverFromCommandLine = true;
  }
  if (cl.serverPort != 0) {
    settings_.SetDataIpPort(cl.serverPort);
    options.serverFromCommandLine = true;
  }
}

bool CControlPanelApp::InitInstance(int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0]) {
    exitCode_ = 1;
    return false;
  }
  std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLine cl = ParseCommandLine(CurrentProgramPath(argv[0]), arguments);
  // The password has been read: take it out of what others can see of us,
  // and out of our own copies of the words.
  WipeStrings(arguments);
  std::vector<size_t> secretWords;
  for (size_t pos : cl.secretArguments) secretWords.push_back(pos + 1);
  ScrubArguments(argc, argv, secretWords);
  WipeOnExit wipePassword(cl.loginPassword);
  std::string passwordProblem;
  if (!ReadPassword(cl, passwordProblem)) {
    LogMessage("ERROR: %s; the panel does not start", passwordProblem.c_str());
    exitCode_ = 1;
    return false;
  }

  StartupOptions options = cl.options;
  options.dataDirectory =
      PrepareAppDataDirectory(kCompanyName, std::string(kProductName) + " Control Panel");
  ApplyCommandLine(cl, options);
  WipeString(cl.loginPassword);  // stored: the login reads it from the settings
  if (options.ipcEnabled) options.ipcMessage = RegisterIpcMessage();
  PublishStartupOptions(options);

  RouteStandardErrorToLog();
  if (options.debugLog) OpenActivityLogForProgram(options.programDirectory);
  if (IsHardwarePanelModel(options.panelModel)) {
    settings_.ApplyHardwarePanelDefaults(options.panelModel);
  }
  // Sends on a socket the peer has closed must fail with an error, not end
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  SetSystemTimerResolution(4);

  if (loginLoop_) loginLoop_(*this);

  SetSystemTimerResolution(0);
  if (options.debugLog) CloseActivityLog();
  return false;
}

}  // namespace cp

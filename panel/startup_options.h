// What the command line told the panel, filled once at start-up and only read
// afterwards (worker threads started later read it without a lock).
#pragma once

#include <cstdint>
#include <string>

#include "config/client_types.h"

namespace cp {

struct StartupOptions {
  std::string programPath;       // full path of the executable
  std::string programDirectory;  // its folder
  // Quoted program path and the arguments without the credential options (at
  // most 259 characters): what an update installer restarts the panel with.
  std::string restartCommandLine;
  std::string dataDirectory;  // the panel's data folder; empty when it could not be made
  uint8_t panelModel = kClientTypeDesktopPanel;  // unless a model option is given
  bool debugLog = false;
  bool noControls = false;
  bool groupPtt = false;
  bool noCallNotification = false;
  bool ipcEnabled = false;
  uint32_t ipcMessage = 0;  // 0 unless ipcEnabled
  bool credentialsFromCommandLine = false;
  bool serverFromCommandLine = false;
  bool headless = false;  // "/headless": no windows, the session only
  // "/control_socket PATH": the headless panel's local control socket.
  std::string controlSocketPath;
};

// The options of this process.
const StartupOptions& GetStartupOptions();
// Replaces them; for start-up only, before any other thread exists.
void PublishStartupOptions(const StartupOptions& options);

// True when the panel presents itself as one of the hardware panel models
// (client type codes 13, 14, 15, 20, 21, 22).
bool IsHardwarePanelModel(uint8_t panelModel);
bool IsHardwarePanelModel();

}  // namespace cp

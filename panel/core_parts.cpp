#include "panel/core_parts.h"

namespace cp {

CoreParts CorePartsFromOptions(CSettingsStore& store, const StartupOptions& options,
                               ISoundSystem& sound) {
  CoreParts parts;
  parts.store = &store;
  parts.sound = &sound;
  parts.panelModel = options.panelModel;
  parts.hardwarePanel = IsHardwarePanelModel(options.panelModel);
  parts.dataDirectory = options.dataDirectory;
  parts.restartCommandLine = options.restartCommandLine;
  parts.groupPtt = options.groupPtt;
  parts.noCallNotification = options.noCallNotification;
  parts.windowOptions.hardwareModel = parts.hardwarePanel;
  parts.windowOptions.noControls = options.noControls;
  return parts;
}

}  // namespace cp

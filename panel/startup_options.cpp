#include "panel/startup_options.h"

#include "config/panel_models.h"

namespace cp {
namespace {

StartupOptions& Instance() {
  static StartupOptions options;
  return options;
}

}  // namespace

const StartupOptions& GetStartupOptions() {
  return Instance();
}

void PublishStartupOptions(const StartupOptions& options) {
  Instance() = options;
}

bool IsHardwarePanelModel(uint8_t panelModel) {
  return IsHardwarePanelModelCode(panelModel);
}

bool IsHardwarePanelModel() {
  return IsHardwarePanelModel(GetStartupOptions().panelModel);
}

}  // namespace cp

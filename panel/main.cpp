#include "config/settings_store.h"
#include "panel/control_panel_app.h"

int main(int argc, char** argv) {
  cp::CControlPanelApp app(cp::GlobalSettingsStore());
  app.InitInstance(argc, argv);
  return app.ExitCode();
}

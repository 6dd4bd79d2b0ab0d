#include "config/settings_store.h"
#include "core/system_sound.h"
#include "panel/control_panel_app.h"
#include "panel/headless.h"
#include "panel/startup_options.h"
#include "runtime/log.h"

int main(int argc, char** argv) {
  cp::CControlPanelApp app(cp::GlobalSettingsStore());
  int headlessExit = 0;
  app.SetLoginLoop([&headlessExit](cp::CControlPanelApp& a) {
    const cp::StartupOptions& options = cp::GetStartupOptions();
    if (options.headless) {
      const auto sound = cp::MakeSystemSoundSystem();
      headlessExit = cp::RunHeadless(a.Settings(), options, *sound);
      return;
    }
    cp::LogMessage(
        "The windowed panel is not available yet; start with /headless to run the "
        "session without windows");
  });
  app.InitInstance(argc, argv);
  return app.ExitCode() != 0 ? app.ExitCode() : headlessExit;
}

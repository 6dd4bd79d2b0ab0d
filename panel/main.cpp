#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>

#include "config/settings_store.h"
#include "core/system_sound.h"
#include "panel/control_panel_app.h"
#include "panel/headless/headless.h"
#include "panel/startup_options.h"
#include "ui/run_window.h"

int main(int argc, char** argv) {
  // The process holds the login password: no core file of it, and no other
  // process of the account may attach to it or read its memory.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) std::perror("prctl(PR_SET_DUMPABLE)");
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  cp::CControlPanelApp app(cp::GlobalSettingsStore());
  int loopExit = 0;
  app.SetLoginLoop([&loopExit](cp::CControlPanelApp& a) {
    const cp::StartupOptions& options = cp::GetStartupOptions();
    if (options.headless) {
      const auto sound = cp::MakeSystemSoundSystem();
      loopExit = cp::RunHeadless(a.Settings(), options, *sound);
      return;
    }
    if (!cp::ui::DisplayAvailable()) {
      std::printf(
          "No display (DISPLAY and WAYLAND_DISPLAY name none that can be reached): the panel "
          "window cannot open; start with /headless for the panel without windows\n");
      std::fflush(stdout);
      loopExit = 2;
      return;
    }
    const auto sound = cp::MakeSystemSoundSystem();
    loopExit = cp::ui::RunWindowedPanel(a.Settings(), options, *sound);
  });
  app.InitInstance(argc, argv);
  return app.ExitCode() != 0 ? app.ExitCode() : loopExit;
}

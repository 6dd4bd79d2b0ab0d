// The entry point's way into the windowed panel (no toolkit headers here, so
// the program's main stays free of them).
#pragma once

#include "audio/sound_system.h"
#include "config/settings_store.h"
#include "panel/startup_options.h"

namespace cp::ui {

// True when a window can be shown: DISPLAY names a reachable X display (a
// local one's socket exists) or WAYLAND_DISPLAY a Wayland socket, or a
// toolkit platform without a display was chosen (QT_QPA_PLATFORM=offscreen,
// as tests do).
bool DisplayAvailable();

// Runs the login-then-panel cycle in windows until it ends; the exit code.
int RunWindowedPanel(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound);

}  // namespace cp::ui

// The panel core's parts as the command line sets them up, for every
// front-end (headless console, window).
#pragma once

#include "core/panel_core.h"
#include "panel/startup_options.h"

namespace cp {

// Store, sound system and the options of the command line; the clock is the
// system's, the other parts the core's defaults.
CoreParts CorePartsFromOptions(CSettingsStore& store, const StartupOptions& options,
                               ISoundSystem& sound);

}  // namespace cp

// The sound system the program runs on (the desktop's sound server). Only the
// core and the program's entry point choose the backend; everything else
// works on ISoundSystem.
#pragma once

#include <memory>

#include "audio/sound_system.h"

namespace cp {

std::unique_ptr<ISoundSystem> MakeSystemSoundSystem();

}  // namespace cp

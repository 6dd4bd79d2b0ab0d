#include "core/system_sound.h"

#include "audio/pulse/pulse_sound_system.h"

namespace cp {

std::unique_ptr<ISoundSystem> MakeSystemSoundSystem() {
  return std::make_unique<PulseSoundSystem>();
}

}  // namespace cp

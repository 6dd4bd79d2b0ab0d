// Reads the audio payload key from the administrator's machine-wide settings.
// The codecs themselves never read settings: the definition lives with the
// session (session/audio/payload_key_setting.cpp), which owns them.
#pragma once

#include "codecs/payload_key.h"

namespace cp {

class CSettingsStore;

// "AudioPayloadKey" of the machine-wide settings; the default key when the
// value is absent, and (with a log line) when it is not 64 hex digits.
PayloadKey LoadAudioPayloadKey(const CSettingsStore& settings);

}  // namespace cp

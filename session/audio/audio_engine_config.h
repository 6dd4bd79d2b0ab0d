// The configuration of both audio engines from what decides it: this
// client's audio and client options as the server sent them, the server's
// version, the audio payload key and the devices the audio graph selected.
#pragma once

#include <cstdint>

#include "audio/audio_engine_config.h"
#include "codecs/payload_key.h"
#include "config/audio_options.h"
#include "config/client_options.h"
#include "session/protocol/version.h"

namespace cp {

// Servers older than these know only codec 1 and speaker dim step 2.
inline constexpr uint8_t kOldServerCodec = 1;
inline constexpr uint8_t kOldServerDimStep = 2;

// A pure function: the same inputs always give the same configuration.
AudioEngineConfigs BuildAudioEngineConfigs(const AudioOptions& audio, const ClientOptions& client,
                                           const VersionRecord& server, const PayloadKey& key,
                                           uint16_t clientId, const AudioEngineDevices& devices);

}  // namespace cp

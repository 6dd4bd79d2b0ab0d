// The key of the audio payload cipher.
//
// The key is a machine-wide setting shared with the server: "AudioPayloadKey",
// 64 hexadecimal characters (32 bytes). Without the setting the panel uses
// kDefaultAudioPayloadKey, which must equal the key the server is configured
// with for this panel's audio.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cp {

using PayloadKey = std::array<uint8_t, 32>;

inline constexpr const char kAudioPayloadKeySetting[] = "AudioPayloadKey";
inline constexpr const char kDefaultAudioPayloadKey[] =
    "4738306244b66ad44a96ca52674cf32fd4e15e0ba5e6f4df02c48b0cb9cd5963";

// Parses 64 hexadecimal characters (either case); nothing for any other text.
std::optional<PayloadKey> ParsePayloadKey(std::string_view hex);

// The bytes of kDefaultAudioPayloadKey.
const PayloadKey& DefaultAudioPayloadKey();

}  // namespace cp

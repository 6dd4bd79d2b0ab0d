// Wire images of the login exchange: the login request the panel sends, the
// login response and rejection the server sends. Byte spans only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "session/login/login_cipher.h"
#include "session/protocol/version.h"

namespace cp {

inline constexpr size_t kLoginRequestBytes = 108;
inline constexpr size_t kLoginNameFieldBytes = 40;
inline constexpr size_t kLoginTextChars = 20;  // login name, password, client names
inline constexpr uint8_t kDesktopPanelClientType = 10;

// Login name as UTF-16LE, at most 20 units; a name of 20 units fills the field
// without a terminator. Returns the name as cut.
std::string EncodeLoginName(std::string_view name, std::span<uint8_t, kLoginNameFieldBytes> out);

// The 42-byte password buffer: at most 20 UTF-16LE units, zero-filled.
void EncodePasswordBuffer(std::string_view password, std::span<uint8_t, kPasswordBufferBytes> out);

// Client type sent at login: the panel model for hardware panels, else 10;
// models 21 and 22 present themselves as 20 to servers below 4.0.0.202.
uint8_t LoginClientType(uint8_t panelModel, bool isHardwarePanel, const VersionRecord& server);

// Builds the 108-byte LOGIN_REQUEST payload.
void BuildLoginRequest(std::span<uint8_t, kLoginRequestBytes> out, uint8_t clientType,
                       std::string_view loginName,
                       std::span<const uint8_t, kPasswordFieldBytes> passwordField,
                       int64_t currentTimeSeconds);

struct LoginResponse {
  uint32_t serverVersionWord = 0;
  uint16_t clientNumber = 0xFFFF;
  std::string clientName;
  std::string secondClientText;
};

// Reads a LOGIN_RESPONSE payload; the two texts are read as far as present.
// Empty when the payload is too short to carry the version and client number.
std::optional<LoginResponse> ParseLoginResponse(std::span<const uint8_t> payload);

// Text of the reason code in a LOGIN_REJECTED payload ("Login rejected!" for
// an unknown code or an empty payload).
const char* LoginRejectionText(std::span<const uint8_t> payload);

}  // namespace cp

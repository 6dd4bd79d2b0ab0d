// Cipher of the login password under domain authentication: AES-128 in
// counter mode with an all-zero initial counter block, keyed per request by
// a 16-byte system key mixed with the local TCP port of the control
// connection (even bytes ^= low byte of the port, odd bytes ^= high byte).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace cp {

using DomainPasswordKey = std::array<uint8_t, 16>;

// Name of the machine-wide setting that may replace the built-in key (32 hex digits).
inline constexpr const char* kDomainPasswordKeySetting = "DomainPasswordKey";

// Built-in key shared with the server unless the setting replaces it.
inline constexpr DomainPasswordKey kDefaultDomainPasswordKey = {
    0x3C, 0x71, 0xA4, 0x0E, 0x95, 0x5B, 0xD2, 0x68, 0x1F, 0xC7, 0x40, 0xE9, 0x86, 0x2D, 0xB3, 0x57};

inline constexpr size_t kPasswordBufferBytes = 42;  // 20 UTF-16 units + terminator
inline constexpr size_t kPasswordFieldBytes = 40;

// The per-request key.
DomainPasswordKey MixDomainPasswordKey(const DomainPasswordKey& key, uint16_t localPort);

// Encrypts the 42-byte password buffer; `out` receives the first 40 bytes.
// False (and `out` zero-filled) when the cipher fails.
bool EncryptDomainPassword(std::span<const uint8_t, kPasswordBufferBytes> plain, uint16_t localPort,
                           const DomainPasswordKey& key,
                           std::span<uint8_t, kPasswordFieldBytes> out);

// Parses 32 hex digits into a key; false when the text is not such a key.
bool ParseDomainPasswordKey(const char* text, DomainPasswordKey& key);

}  // namespace cp

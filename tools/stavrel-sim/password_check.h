// Checks the password field of a login request. A panel sends the password
// either as UTF-16LE text or, under domain authentication, as AES-128-CTR
// cipher text (all-zero initial counter) keyed by the shared 16-byte key with
// the panel's own TCP port mixed in: even key bytes ^= low port byte, odd
// key bytes ^= high port byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace cp::sim {

using PasswordKey = std::array<uint8_t, 16>;

// The key a panel uses unless its installation replaces it.
inline constexpr PasswordKey kDefaultPasswordKey = {0x3C, 0x71, 0xA4, 0x0E, 0x95, 0x5B, 0xD2, 0x68,
                                                    0x1F, 0xC7, 0x40, 0xE9, 0x86, 0x2D, 0xB3, 0x57};

enum class PasswordForm { kNoMatch, kPlain, kDomainCipher };

// Compares the 40-byte field with `expected`, first as plain text, then as
// cipher text made for a panel whose control connection uses `panelPort`.
PasswordForm MatchPassword(std::span<const uint8_t, 40> field, const std::string& expected,
                           uint16_t panelPort, const PasswordKey& key);

// The plain text hidden in a cipher field (for tests and the event log).
std::string DecryptPasswordField(std::span<const uint8_t, 40> field, uint16_t panelPort,
                                 const PasswordKey& key);

}  // namespace cp::sim

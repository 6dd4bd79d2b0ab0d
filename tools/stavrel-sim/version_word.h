// The packed version word of the control protocol, from the server's side:
//
//   bits 28-31 major, 24-27 minor, 20-23 build, 8-19 revision,
//   bits 4-7 platform, 0-3 release kind
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp::sim {

inline constexpr uint8_t kServerPlatformLinux = 5;

// False when a part does not fit its field.
bool PackVersion(unsigned major, unsigned minor, unsigned build, unsigned revision,
                 unsigned platform, unsigned releaseKind, uint32_t& word);

// Parses "major.minor.build.revision" (platform and release kind 0). False
// for any other text or a part that does not fit.
bool ParseVersionText(std::string_view text, uint32_t& word);

// "major.minor.build.revision" of a word.
std::string VersionText(uint32_t word);

// Compares only major, minor, build and revision.
bool VersionBelow(uint32_t word, uint32_t other);

}  // namespace cp::sim

// The packed version word and its unpacked record.
//
//   bits 28-31 major, 24-27 minor, 20-23 build, 8-19 revision,
//   bits 4-7 platform, 0-3 release kind
#pragma once

#include <cstdint>
#include <string>

namespace cp {

struct VersionRecord {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
  uint8_t platform = 0;
  uint8_t releaseKind = 0;

  bool operator==(const VersionRecord&) const = default;
};

// Platform codes.
inline constexpr uint8_t kPlatformWindowsX86 = 0;
inline constexpr uint8_t kPlatformWindowsCe = 1;
inline constexpr uint8_t kPlatformIos = 2;
inline constexpr uint8_t kPlatformDroid = 3;
inline constexpr uint8_t kPlatformMac = 4;
inline constexpr uint8_t kPlatformLinux = 5;
inline constexpr uint8_t kPlatformWindowsX64 = 6;
inline constexpr uint8_t kPlatformUnknown = 15;

// Release kinds.
inline constexpr uint8_t kReleaseKindFinal = 0;
inline constexpr uint8_t kReleaseKindDebug = 1;
inline constexpr uint8_t kReleaseKindPreRelease = 2;
inline constexpr uint8_t kReleaseKindPrivateBuild = 3;
inline constexpr uint8_t kReleaseKindSpecialBuild = 4;
inline constexpr uint8_t kReleaseKindInferred = 5;

// Argument of IsVersionBelow that stops the comparison at that part.
inline constexpr uint16_t kVersionAnyPart = 0xFFFF;

VersionRecord UnpackVersionWord(uint32_t word);
// Values wider than their field are cut to it.
uint32_t PackVersionWord(const VersionRecord& record);

// True when (major, minor, build, revision) of `record` is lower than the one
// given. A build of kVersionAnyPart compares only major and minor; a
// revision of kVersionAnyPart compares major, minor and build.
bool IsVersionBelow(const VersionRecord& record, uint16_t major, uint16_t minor, uint16_t build,
                    uint16_t revision);

// What the about box shows for a platform code ("Windows x86" ... "Windows
// x64"); "Unknown" for any other code.
const char* PlatformName(uint8_t platform);

// The server's record before it has told its version: 0.0.0.0, platform 15.
VersionRecord UnknownServerVersion();

// This program's own record, from its build version (the project version of
// the build, its one source). The word goes out in the compatibility request.
VersionRecord OwnVersionRecord();
uint32_t OwnVersionWord();

// "major.minor.build-revision (platform name)" of a record.
std::string VersionDisplayText(const VersionRecord& record);
// The operating system and processor this program was built for, e.g.
// "Linux x86_64".
std::string BuildPlatformName();
// The line an about box shows: the product title and this program's own
// version with the build's platform, e.g. "<product> Control Panel 1.5.0-0
// (Linux x86_64)".
std::string AboutText();

}  // namespace cp

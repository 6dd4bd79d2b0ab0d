#include "session/protocol/version.h"

#include <cstdio>

#include "config/product_names.h"

#ifndef CP_VERSION_MAJOR
#define CP_VERSION_MAJOR 1
#endif
#ifndef CP_VERSION_MINOR
#define CP_VERSION_MINOR 0
#endif
#ifndef CP_VERSION_BUILD
#define CP_VERSION_BUILD 0
#endif
#ifndef CP_VERSION_REVISION
#define CP_VERSION_REVISION 0
#endif

namespace cp {

VersionRecord UnpackVersionWord(uint32_t word) {
  VersionRecord r;
  r.major = static_cast<uint16_t>((word >> 28) & 0xF);
  r.minor = static_cast<uint16_t>((word >> 24) & 0xF);
  r.build = static_cast<uint16_t>((word >> 20) & 0xF);
  r.revision = static_cast<uint16_t>((word >> 8) & 0xFFF);
  r.platform = static_cast<uint8_t>((word >> 4) & 0xF);
  r.releaseKind = static_cast<uint8_t>(word & 0xF);
  return r;
}

uint32_t PackVersionWord(const VersionRecord& r) {
  return ((static_cast<uint32_t>(r.major) & 0xF) << 28) |
         ((static_cast<uint32_t>(r.minor) & 0xF) << 24) |
         ((static_cast<uint32_t>(r.build) & 0xF) << 20) |
         ((static_cast<uint32_t>(r.revision) & 0xFFF) << 8) |
         ((static_cast<uint32_t>(r.platform) & 0xF) << 4) |
         (static_cast<uint32_t>(r.releaseKind) & 0xF);
}

bool IsVersionBelow(const VersionRecord& r, uint16_t major, uint16_t minor, uint16_t build,
                    uint16_t revision) {
  if (r.major != major) return r.major < major;
  if (r.minor != minor) return r.minor < minor;
  if (build == kVersionAnyPart) return false;
  if (r.build != build) return r.build < build;
  if (revision == kVersionAnyPart) return false;
  return r.revision < revision;
}

const char* PlatformName(uint8_t platform) {
  switch (platform) {
    case kPlatformWindowsX86:
      return "Windows x86";
    case kPlatformWindowsCe:
      return "Windows CE";
    case kPlatformIos:
      return "iOS";
    case kPlatformDroid:
      return "Droid";
    case kPlatformMac:
      return "MAC";
    case kPlatformLinux:
      return "Linux";
    case kPlatformWindowsX64:
      return "Windows x64";
    default:
      return "Unknown";
  }
}

VersionRecord UnknownServerVersion() {
  VersionRecord r;
  r.platform = kPlatformUnknown;
  return r;
}

VersionRecord OwnVersionRecord() {
  VersionRecord r;
  r.major = CP_VERSION_MAJOR;
  r.minor = CP_VERSION_MINOR;
  r.build = CP_VERSION_BUILD;
  r.revision = CP_VERSION_REVISION;
  // The server knows the desktop panel under platform 0.
  r.platform = kPlatformWindowsX86;
#ifdef NDEBUG
  r.releaseKind = kReleaseKindFinal;
#else
  r.releaseKind = kReleaseKindDebug;
#endif
  return r;
}

uint32_t OwnVersionWord() {
  return PackVersionWord(OwnVersionRecord());
}

std::string VersionDisplayText(const VersionRecord& r) {
  char text[64];
  std::snprintf(text, sizeof(text), "%d.%d.%d-%d (%s)", r.major, r.minor, r.build, r.revision,
                PlatformName(r.platform));
  return text;
}

std::string BuildPlatformName() {
#if defined(__linux__)
  const std::string system = "Linux";
#else
  const std::string system = "Unix";
#endif
#if defined(__x86_64__)
  return system + " x86_64";
#elif defined(__i386__)
  return system + " x86";
#elif defined(__aarch64__)
  return system + " aarch64";
#elif defined(__arm__)
  return system + " arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return system + " riscv64";
#else
  return system;
#endif
}

// The version word names the platform the server knows the desktop panel
// under; the about text names the one this build runs on.
std::string AboutText() {
  const VersionRecord r = OwnVersionRecord();
  char version[64];
  std::snprintf(version, sizeof(version), "%d.%d.%d-%d", r.major, r.minor, r.build, r.revision);
  return std::string(kProductName) + " Control Panel " + version + " (" + BuildPlatformName() + ")";
}

}  // namespace cp

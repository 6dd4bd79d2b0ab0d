// Wire images of the software compatibility check and update download
// (message identifiers 0 to 8). Byte spans only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "session/protocol/version.h"

namespace cp {

// This panel's application identifier, sent in every update request.
inline constexpr uint32_t kPanelApplicationId = 0xF1A9ACDC;
// Server application identifiers the panel works with.
inline constexpr std::array<uint32_t, 4> kCompatibleServerIds = {0x58EB009C, 0x0B23A16D, 0x364D4602,
                                                                 0xE992A923};
// Bytes per component block (the progress bar counts total / 16350 + 1 blocks).
inline constexpr uint32_t kUpdateBlockBytes = 16350;
inline constexpr size_t kComponentNameChars = 99;

// Server identifier accepted and version at least 3.3.1.7.
bool IsCompatibleServer(uint32_t serverApplicationId, const VersionRecord& serverVersion);
inline uint32_t UpdateTotalBlocks(uint32_t totalSize) {
  return totalSize / kUpdateBlockBytes + 1;
}

std::array<uint8_t, 8> BuildCompatibilityRequest(uint32_t ownVersionWord);
std::array<uint8_t, 4> BuildInfoRequest();
std::array<uint8_t, 8> BuildComponentInfoRequest(uint16_t component);
std::array<uint8_t, 8> BuildBlockRequest(uint16_t component, uint16_t block);

struct ApplicationIdMessage {
  uint32_t identifier = 0;
  uint32_t versionWord = 0;
};
std::optional<ApplicationIdMessage> ParseApplicationId(std::span<const uint8_t> payload);

struct CompatibilityResponse {
  bool shortForm = false;  // the 2-byte "not compatible, no update" answer
  uint32_t serverId = 0;
  uint32_t versionWord = 0;
  bool compatible = false;
  bool updateAvailable = false;
};
// Empty when the payload is neither 2 bytes nor long enough for the full form.
std::optional<CompatibilityResponse> ParseCompatibilityResponse(std::span<const uint8_t> payload);

struct UpdateInfo {
  uint32_t versionWord = 0;
  uint32_t totalSize = 0;
  uint16_t componentCount = 0;
  bool optional = false;
};
std::optional<UpdateInfo> ParseUpdateInfo(std::span<const uint8_t> payload);

struct ComponentInfo {
  std::string name;  // as sent; not yet checked to be a plain file name
  uint32_t size = 0;
  uint8_t installerKind = 0;  // 0 = ordinary file
};
std::optional<ComponentInfo> ParseComponentInfo(std::span<const uint8_t> payload);

struct ComponentBlock {
  uint16_t number = 0;
  std::span<const uint8_t> data;
};
// Empty when the data length exceeds what the payload carries.
std::optional<ComponentBlock> ParseComponentBlock(std::span<const uint8_t> payload);

// "a.b.c.d" of a version word.
std::string VersionWordText(uint32_t versionWord);

}  // namespace cp

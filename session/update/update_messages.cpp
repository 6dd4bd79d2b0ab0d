#include "session/update/update_messages.h"

#include <algorithm>
#include <cstdio>

#include "runtime/text.h"
#include "session/protocol/frame.h"

namespace cp {
namespace {

constexpr size_t kCompatibilityShortBytes = 2;
constexpr size_t kCompatibilityBytes = 10;
constexpr size_t kInfoBytes = 11;
constexpr size_t kComponentNameOffset = 2;
constexpr size_t kComponentNameBytes = 200;
constexpr size_t kComponentSizeOffset = 204;
constexpr size_t kComponentKindOffset = 208;
constexpr size_t kBlockHeaderBytes = 4;

}  // namespace

bool IsCompatibleServer(uint32_t serverApplicationId, const VersionRecord& serverVersion) {
  const bool known = std::find(kCompatibleServerIds.begin(), kCompatibleServerIds.end(),
                               serverApplicationId) != kCompatibleServerIds.end();
  return known && !IsVersionBelow(serverVersion, 3, 3, 1, 7);
}

std::array<uint8_t, 8> BuildCompatibilityRequest(uint32_t ownVersionWord) {
  std::array<uint8_t, 8> out{};
  WriteLe32(&out[0], kPanelApplicationId);
  WriteLe32(&out[4], ownVersionWord);
  return out;
}

std::array<uint8_t, 4> BuildInfoRequest() {
  std::array<uint8_t, 4> out{};
  WriteLe32(&out[0], kPanelApplicationId);
  return out;
}

std::array<uint8_t, 8> BuildComponentInfoRequest(uint16_t component) {
  std::array<uint8_t, 8> out{};
  WriteLe32(&out[0], kPanelApplicationId);
  WriteLe16(&out[4], component);
  return out;
}

std::array<uint8_t, 8> BuildBlockRequest(uint16_t component, uint16_t block) {
  std::array<uint8_t, 8> out{};
  WriteLe32(&out[0], kPanelApplicationId);
  WriteLe16(&out[4], component);
  WriteLe16(&out[6], block);
  return out;
}

std::optional<ApplicationIdMessage> ParseApplicationId(std::span<const uint8_t> payload) {
  if (payload.size() < 8) return std::nullopt;
  return ApplicationIdMessage{ReadLe32(&payload[0]), ReadLe32(&payload[4])};
}

std::optional<CompatibilityResponse> ParseCompatibilityResponse(std::span<const uint8_t> payload) {
  CompatibilityResponse r;
  if (payload.size() == kCompatibilityShortBytes) {
    r.shortForm = true;
    return r;
  }
  if (payload.size() < kCompatibilityBytes) return std::nullopt;
  r.serverId = ReadLe32(&payload[0]);
  r.versionWord = ReadLe32(&payload[4]);
  r.compatible = payload[8] != 0;
  r.updateAvailable = payload[9] != 0;
  return r;
}

std::optional<UpdateInfo> ParseUpdateInfo(std::span<const uint8_t> payload) {
  if (payload.size() < kInfoBytes) return std::nullopt;
  UpdateInfo info;
  info.versionWord = ReadLe32(&payload[0]);
  info.totalSize = ReadLe32(&payload[4]);
  info.componentCount = ReadLe16(&payload[8]);
  info.optional = payload[10] != 0;
  return info;
}

std::optional<ComponentInfo> ParseComponentInfo(std::span<const uint8_t> payload) {
  if (payload.size() <= kComponentKindOffset) return std::nullopt;
  ComponentInfo info;
  info.name = Utf8Cut(ReadUtf16Field(payload.subspan(kComponentNameOffset, kComponentNameBytes)),
                      kComponentNameChars);
  info.size = ReadLe32(&payload[kComponentSizeOffset]);
  info.installerKind = payload[kComponentKindOffset];
  return info;
}

std::optional<ComponentBlock> ParseComponentBlock(std::span<const uint8_t> payload) {
  if (payload.size() < kBlockHeaderBytes) return std::nullopt;
  const uint16_t length = ReadLe16(&payload[2]);
  if (length > payload.size() - kBlockHeaderBytes) return std::nullopt;
  return ComponentBlock{ReadLe16(&payload[0]), payload.subspan(kBlockHeaderBytes, length)};
}

std::string VersionWordText(uint32_t versionWord) {
  const VersionRecord v = UnpackVersionWord(versionWord);
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", v.major, v.minor, v.build, v.revision);
  return text;
}

}  // namespace cp

// The software-compatibility and update exchange, from the server's side:
// decoders of the panel's requests (identifiers 1, 3, 5, 7) and encoders of
// the answers (0, 2, 4, 6, 8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cp::sim {

inline constexpr uint32_t kPanelApplicationId = 0xF1A9ACDCu;
// Bytes of component data per block.
inline constexpr size_t kUpdateBlockBytes = 16350;
inline constexpr size_t kComponentInfoBytes = 209;
inline constexpr size_t kComponentNameUnits = 100;  // 99 characters and the NUL

struct UpdateRequest {
  uint32_t applicationId = 0;
  uint32_t version = 0;    // compatibility request
  uint16_t component = 0;  // component info and block requests
  uint16_t block = 0;      // block request
};
// `identifier` is 1, 3, 5 or 7; false when the payload is too short for it.
bool DecodeUpdateRequest(uint16_t identifier, std::span<const uint8_t> p, UpdateRequest& out,
                         std::string& reason);

std::vector<uint8_t> EncodeApplicationId(uint32_t applicationId, uint32_t version);
std::vector<uint8_t> EncodeCompatibilityResponse(uint32_t applicationId, uint32_t version,
                                                 bool compatible, bool updateAvailable);
// The 2-byte answer that means "not compatible, no update".
std::vector<uint8_t> EncodeNotCompatible();
std::vector<uint8_t> EncodeUpdateInfo(uint32_t version, uint32_t totalSize, uint16_t components,
                                      bool optional);
std::vector<uint8_t> EncodeComponentInfo(std::string_view name, uint32_t size,
                                         uint8_t installerKind);
std::vector<uint8_t> EncodeComponentBlock(uint16_t block, std::span<const uint8_t> data);

// Number of blocks a component of `size` bytes is served in (at least one).
size_t ComponentBlockCount(size_t size);

}  // namespace cp::sim

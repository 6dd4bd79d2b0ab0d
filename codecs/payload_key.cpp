#include "codecs/payload_key.h"

#include "runtime/text.h"

namespace cp {

std::optional<PayloadKey> ParsePayloadKey(std::string_view hex) {
  PayloadKey key{};
  if (!ParseHexBytes(hex, key)) return std::nullopt;
  return key;
}

const PayloadKey& DefaultAudioPayloadKey() {
  static const PayloadKey key = *ParsePayloadKey(kDefaultAudioPayloadKey);
  return key;
}

}  // namespace cp

#include "codecs/payload_key.h"

namespace cp {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<PayloadKey> ParsePayloadKey(std::string_view hex) {
  PayloadKey key{};
  if (hex.size() != key.size() * 2) return std::nullopt;
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

const PayloadKey& DefaultAudioPayloadKey() {
  static const PayloadKey key = *ParsePayloadKey(kDefaultAudioPayloadKey);
  return key;
}

}  // namespace cp

#include "session/update/update_verifier.h"

#include <crypto++/xed25519.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/text.h"

namespace cp {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadSignature(const std::string& path, std::array<uint8_t, kEd25519SignatureBytes>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte more than a signature, to see a longer file.
  std::vector<char> bytes(kEd25519SignatureBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(kEd25519SignatureBytes)) return false;
  for (size_t i = 0; i < kEd25519SignatureBytes; ++i) out[i] = static_cast<uint8_t>(bytes[i]);
  return true;
}

}  // namespace

const char* SignatureCheckText(SignatureCheck result) {
  switch (result) {
    case SignatureCheck::kValid:
      return "valid";
    case SignatureCheck::kNoKey:
      return "no update public key configured";
    case SignatureCheck::kBadKey:
      return "the configured update public key is not 64 hex digits";
    case SignatureCheck::kNoSignature:
      return "no signature (a 64-byte .sig component) was downloaded";
    case SignatureCheck::kUnreadable:
      return "the installer cannot be read";
    case SignatureCheck::kBadSignature:
      return "the signature does not match";
  }
  return "unknown";
}

bool ParseUpdatePublicKey(std::string_view hex, UpdatePublicKey& key) {
  const std::string text = Trim(hex);
  if (text.size() != 2 * kEd25519PublicKeyBytes) return false;
  UpdatePublicKey parsed{};
  for (size_t i = 0; i < parsed.size(); ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    parsed[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  key = parsed;
  return true;
}

SignatureCheck VerifyDetachedSignature(const std::string& filePath,
                                       const std::string& signaturePath,
                                       std::string_view publicKeyHex) {
  if (Trim(publicKeyHex).empty()) return SignatureCheck::kNoKey;
  UpdatePublicKey key{};
  if (!ParseUpdatePublicKey(publicKeyHex, key)) return SignatureCheck::kBadKey;
  std::array<uint8_t, kEd25519SignatureBytes> signature{};
  if (!ReadSignature(signaturePath, signature)) return SignatureCheck::kNoSignature;
  std::ifstream file(filePath, std::ios::binary);
  if (!file) return SignatureCheck::kUnreadable;
  try {
    const CryptoPP::ed25519::Verifier verifier(key.data());
    return verifier.VerifyStream(file, signature.data(), signature.size())
               ? SignatureCheck::kValid
               : SignatureCheck::kBadSignature;
  } catch (const CryptoPP::Exception&) {
    return SignatureCheck::kBadSignature;
  }
}

}  // namespace cp

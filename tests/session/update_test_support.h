// Header-only: test programs are built from *_test.cpp files alone.
// A signing key made for the test, and the server's side of the update
// messages.
#pragma once

#include <crypto++/osrng.h>
#include <crypto++/xed25519.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "session/protocol/frame.h"
#include "session/protocol/message_ids.h"

namespace cp::test {

// A fresh Ed25519 key pair.
class UpdateSigningKey {
 public:
  UpdateSigningKey() : signer_(rng_) {}

  // The public key as the "UpdatePublicKey" setting holds it.
  std::string PublicKeyHex() const {
    const CryptoPP::ed25519::Verifier verifier(signer_);
    const auto& key = dynamic_cast<const CryptoPP::ed25519PublicKey&>(verifier.GetPublicKey());
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < 32; ++i) {
      std::snprintf(digits, sizeof(digits), "%02x", key.GetPublicKeyBytePtr()[i]);
      hex += digits;
    }
    return hex;
  }

  std::vector<uint8_t> Sign(const std::string& message) {
    std::vector<uint8_t> signature(signer_.MaxSignatureLength());
    const size_t n =
        signer_.SignMessage(rng_, reinterpret_cast<const CryptoPP::byte*>(message.data()),
                            message.size(), signature.data());
    signature.resize(n);
    return signature;
  }

 private:
  CryptoPP::AutoSeededRandomPool rng_;
  CryptoPP::ed25519::Signer signer_;
};

inline void WriteBinaryFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
inline void WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteBinaryFile(path, std::string(bytes.begin(), bytes.end()));
}

// Server to panel.
inline std::vector<uint8_t> CompatibilityResponse(uint32_t serverId, uint32_t versionWord,
                                                  bool compatible, bool update) {
  std::vector<uint8_t> p(10, 0);
  WriteLe32(&p[0], serverId);
  WriteLe32(&p[4], versionWord);
  p[8] = compatible;
  p[9] = update;
  return p;
}

inline std::vector<uint8_t> UpdateInfoMessage(uint32_t versionWord, uint32_t total,
                                              uint16_t components, bool optional) {
  std::vector<uint8_t> p(11, 0);
  WriteLe32(&p[0], versionWord);
  WriteLe32(&p[4], total);
  WriteLe16(&p[8], components);
  p[10] = optional;
  return p;
}

inline std::vector<uint8_t> ComponentInfoMessage(const std::u16string& name, uint32_t size,
                                                 uint8_t kind) {
  std::vector<uint8_t> p(209, 0);
  for (size_t i = 0; i < name.size() && i < 99; ++i) WriteLe16(&p[2 + 2 * i], name[i]);
  WriteLe32(&p[204], size);
  p[208] = kind;
  return p;
}

inline std::vector<uint8_t> BlockMessage(uint16_t number, const std::string& data) {
  std::vector<uint8_t> p(4 + data.size(), 0);
  WriteLe16(&p[0], number);
  WriteLe16(&p[2], static_cast<uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), p.begin() + 4);
  return p;
}

}  // namespace cp::test

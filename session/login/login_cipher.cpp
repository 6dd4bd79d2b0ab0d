#include "session/login/login_cipher.h"

#include <crypto++/aes.h>
#include <crypto++/modes.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "runtime/log.h"

namespace cp {

DomainPasswordKey MixDomainPasswordKey(const DomainPasswordKey& key, uint16_t localPort) {
  DomainPasswordKey mixed = key;
  const auto low = static_cast<uint8_t>(localPort & 0xFF);
  const auto high = static_cast<uint8_t>(localPort >> 8);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] ^= (i % 2 == 0) ? low : high;
  return mixed;
}

bool EncryptDomainPassword(std::span<const uint8_t, kPasswordBufferBytes> plain, uint16_t localPort,
                           const DomainPasswordKey& key,
                           std::span<uint8_t, kPasswordFieldBytes> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  const DomainPasswordKey mixed = MixDomainPasswordKey(key, localPort);
  uint8_t cipher[kPasswordBufferBytes] = {};
  try {
    const uint8_t iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption enc;
    enc.SetKeyWithIV(mixed.data(), mixed.size(), iv, sizeof(iv));
    enc.ProcessData(cipher, plain.data(), plain.size());
  } catch (const CryptoPP::Exception& e) {
    LogMessage("***ERROR*** Password encryption failed: %s", e.what());
    return false;
  }
  std::memcpy(out.data(), cipher, out.size());
  return true;
}

bool ParseDomainPasswordKey(const char* text, DomainPasswordKey& key) {
  if (text == nullptr || std::strlen(text) != key.size() * 2) return false;
  DomainPasswordKey parsed{};
  for (size_t i = 0; i < key.size() * 2; ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return false;
    }
    parsed[i / 2] = static_cast<uint8_t>((parsed[i / 2] << 4) | v);
  }
  key = parsed;
  return true;
}

}  // namespace cp

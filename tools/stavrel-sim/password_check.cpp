#include "tools/stavrel-sim/password_check.h"

#include <crypto++/aes.h>
#include <crypto++/modes.h>

#include "runtime/text.h"

namespace cp::sim {

std::string DecryptPasswordField(std::span<const uint8_t, 40> field, uint16_t panelPort,
                                 const PasswordKey& key) {
  PasswordKey mixed = key;
  for (size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] ^= static_cast<uint8_t>(i % 2 == 0 ? panelPort & 0xFF : panelPort >> 8);
  }
  uint8_t plain[40] = {};
  try {
    const uint8_t iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CTR_Mode<CryptoPP::AES>::Decryption dec;
    dec.SetKeyWithIV(mixed.data(), mixed.size(), iv, sizeof(iv));
    dec.ProcessData(plain, field.data(), field.size());
  } catch (const CryptoPP::Exception&) {
    return {};
  }
  return ReadUtf16Field(std::span<const uint8_t>(plain, sizeof(plain)));
}

PasswordForm MatchPassword(std::span<const uint8_t, 40> field, const std::string& expected,
                           uint16_t panelPort, const PasswordKey& key) {
  if (ReadUtf16Field(field) == expected) return PasswordForm::kPlain;
  if (DecryptPasswordField(field, panelPort, key) == expected) return PasswordForm::kDomainCipher;
  return PasswordForm::kNoMatch;
}

}  // namespace cp::sim

// Check of an update installer before it is launched: a detached Ed25519
// signature (64 raw bytes, as `openssl pkeyutl -sign -rawin` writes it) over
// the whole file, against the administrator's public key (64 hex digits).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp {

inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

using UpdatePublicKey = std::array<uint8_t, kEd25519PublicKeyBytes>;

enum class SignatureCheck {
  kValid,
  kNoKey,         // no public key is configured
  kBadKey,        // the configured key is not 64 hex digits
  kNoSignature,   // the signature file is missing or not 64 bytes
  kUnreadable,    // the signed file cannot be read
  kBadSignature,  // the signature does not verify
};

// Text for log lines ("valid", "no public key configured", ...).
const char* SignatureCheckText(SignatureCheck result);

// 64 hex digits (either case, surrounding blanks allowed) into a key.
bool ParseUpdatePublicKey(std::string_view hex, UpdatePublicKey& key);

// Verifies `signaturePath` over the contents of the file open on `fileFd`
// (read from its start, whatever its offset) with the key in `publicKeyHex`.
// Neither file is reached through a symbolic link. Files larger than
// `maxFileBytes` count as unreadable.
SignatureCheck VerifyDetachedSignature(int fileFd, const std::string& signaturePath,
                                       std::string_view publicKeyHex,
                                       uint64_t maxFileBytes = UINT32_MAX);
// The same for the file at `filePath`.
SignatureCheck VerifyDetachedSignature(const std::string& filePath,
                                       const std::string& signaturePath,
                                       std::string_view publicKeyHex);

}  // namespace cp

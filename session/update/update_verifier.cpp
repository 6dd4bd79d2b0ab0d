#include "session/update/update_verifier.h"

#include <crypto++/xed25519.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "runtime/text.h"

namespace cp {
namespace {

// Reads all of a file from offset 0 (at most `maxBytes`).
bool ReadWhole(int fd, uint64_t maxBytes, std::vector<uint8_t>& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return false;
  out.resize(static_cast<size_t>(st.st_size) + 1);  // one more, to see a file that grew
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != static_cast<size_t>(st.st_size)) return false;
  out.resize(done);
  return true;
}

bool ReadSignature(const std::string& path, std::array<uint8_t, kEd25519SignatureBytes>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes;
  const bool ok = ReadWhole(fd, kEd25519SignatureBytes, bytes);
  ::close(fd);
  if (!ok || bytes.size() != kEd25519SignatureBytes) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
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
  return ParseHexBytes(Trim(hex), key);
}

SignatureCheck VerifyDetachedSignature(int fileFd, const std::string& signaturePath,
                                       std::string_view publicKeyHex, uint64_t maxFileBytes) {
  if (Trim(publicKeyHex).empty()) return SignatureCheck::kNoKey;
  UpdatePublicKey key{};
  if (!ParseUpdatePublicKey(publicKeyHex, key)) return SignatureCheck::kBadKey;
  std::array<uint8_t, kEd25519SignatureBytes> signature{};
  if (!ReadSignature(signaturePath, signature)) return SignatureCheck::kNoSignature;
  std::vector<uint8_t> bytes;
  if (fileFd < 0 || !ReadWhole(fileFd, maxFileBytes, bytes)) return SignatureCheck::kUnreadable;
  try {
    const CryptoPP::ed25519::Verifier verifier(key.data());
    return verifier.VerifyMessage(bytes.data(), bytes.size(), signature.data(), signature.size())
               ? SignatureCheck::kValid
               : SignatureCheck::kBadSignature;
  } catch (const CryptoPP::Exception&) {
    return SignatureCheck::kBadSignature;
  }
}

SignatureCheck VerifyDetachedSignature(const std::string& filePath,
                                       const std::string& signaturePath,
                                       std::string_view publicKeyHex) {
  const int fd = ::open(filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const SignatureCheck result = VerifyDetachedSignature(fd, signaturePath, publicKeyHex);
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace cp

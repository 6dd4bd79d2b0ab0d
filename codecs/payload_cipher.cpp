#include "codecs/payload_cipher.h"

#include <algorithm>
#include <cstring>

namespace cp {

namespace {
constexpr uint8_t kInitialCounter[16] = {};
}

PayloadCipher::PayloadCipher(const uint8_t* key, size_t keyLength)
    : keyLength_(keyLength == 16 || keyLength == 24 ? keyLength : sizeof(key_)) {
  std::memcpy(key_, key, std::min(keyLength, sizeof(key_)));
}

void PayloadCipher::Apply(const uint8_t* in, uint8_t* out, size_t length) {
  cipher_.SetKeyWithIV(key_, keyLength_, kInitialCounter, sizeof(kInitialCounter));
  if (length > 0) cipher_.ProcessData(out, in, length);
}

}  // namespace cp

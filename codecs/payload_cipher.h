// AES in counter mode over one audio payload at a time.
//
// The server expects every payload to be encrypted with the key stream that
// starts at counter block 0: the cipher is keyed again before each payload.
// (This reuses the same key stream for every frame; it is what the server
// decodes.) Encryption and decryption are the same operation.
#pragma once

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstddef>
#include <cstdint>

namespace cp {

class PayloadCipher {
 public:
  // keyLength: 16, 24 or 32 bytes (any other length keys AES-256 with the
  // given bytes followed by zeros).
  PayloadCipher(const uint8_t* key, size_t keyLength);

  // Transforms `length` bytes of `in` into `out` (which may equal `in`),
  // starting the key stream at counter block 0.
  void Apply(const uint8_t* in, uint8_t* out, size_t length);

 private:
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption cipher_;
  uint8_t key_[32] = {};
  size_t keyLength_;
};

}  // namespace cp

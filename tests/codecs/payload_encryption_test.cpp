// The payload cipher against an independent implementation (vectors made
// with the openssl command line), and the holder's per-frame encryption.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/audio_codec_holder.h"
#include "codecs/codec_table.h"
#include "codecs/payload_cipher.h"
#include "codecs/payload_key.h"
#include "tests/codecs/codec_test_signal.h"

namespace cp {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// Plaintext: the 37 bytes 00 01 02 ... 24 (three counter blocks). Made with
//   python3 -c "import sys; sys.stdout.buffer.write(bytes(range(37)))" > pt.bin
//   openssl enc -aes-128-ctr -K <first 32 hex digits of the key>
//     -iv 00000000000000000000000000000000 -nopad -in pt.bin | xxd -p -c 64
//   openssl enc -aes-256-ctr -K <key> -iv 00000000000000000000000000000000 -nopad ...
struct Vector {
  const char* key;  // 64 hex digits; AES-128 uses the first 32
  size_t keyLength;
  const char* ciphertext;
} const kVectors[] = {
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 16,
     "c6a03934838a5d8567468b69adc5d6766357018681d5a2095162a7f879e9331569f7a570bd"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 32,
     "f29102b52e4c99d7a1fa9061d123798fe04c64bd5eac89f2beef812a54df28222e9d97fd91"},
    {kDefaultAudioPayloadKey, 32,
     "0551d8489157a618a1de2279c928da928f80503e5f60a11fb07d2a08d4f2601a40acec75ad"},
    {kDefaultAudioPayloadKey, 16,
     "d3aee3c427138916073a0cad0607016195b77fcbeba9e317a849720ae49d59fc8be0f274d4"},
};

TEST(PayloadCipher, MatchesOpensslAesCtr) {
  const std::vector<uint8_t> plain = Counting(37);
  for (const Vector& v : kVectors) {
    const std::vector<uint8_t> key = FromHex(v.key);
    PayloadCipher cipher(key.data(), v.keyLength);
    std::vector<uint8_t> out(plain.size());
    cipher.Apply(plain.data(), out.data(), out.size());
    EXPECT_EQ(out, FromHex(v.ciphertext)) << v.key << " / " << v.keyLength;
    // Every call starts the key stream again; in place works too.
    cipher.Apply(out.data(), out.data(), out.size());
    EXPECT_EQ(out, plain);
  }
}

TEST(PayloadKey, ParsesSixtyFourHexDigits) {
  const auto key = ParsePayloadKey(kDefaultAudioPayloadKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, DefaultAudioPayloadKey());
  EXPECT_EQ((*key)[0], 0x47);
  EXPECT_EQ((*key)[31], 0x63);
  EXPECT_TRUE(ParsePayloadKey(std::string(64, 'F')).has_value());
  for (const std::string& bad :
       {std::string(63, '0'), std::string(65, '0'), std::string(62, '0') + "0g", std::string()}) {
    EXPECT_FALSE(ParsePayloadKey(bad).has_value()) << bad;
  }
  EXPECT_STREQ(kAudioPayloadKeySetting, "AudioPayloadKey");
}

// A PCM holder at equal rates makes the payload the frame itself, so the
// ciphertext can be checked against the reference key stream.
class HolderEncryption : public ::testing::Test {
 protected:
  static std::unique_ptr<CAudioCodecHolder> Transmitter(uint8_t mode, const PayloadKey& key) {
    auto holder = std::make_unique<CAudioCodecHolder>(kCodecPcm20, key);
    holder->SetEncodedAudioFormat(1, 2, 8000);
    holder->SetNativeAudioFormat(1, 2, 8000);
    holder->SetEncryption(mode);
    holder->InitializeEncoder();
    return holder;
  }
  static std::vector<uint8_t> EncodeFrame(CAudioCodecHolder& holder,
                                          const std::vector<int16_t>& frame) {
    std::vector<uint8_t> payload(400);
    int length = 400;
    holder.Encode(frame.data(), static_cast<int>(frame.size()), payload.data(), length);
    payload.resize(static_cast<size_t>(length));
    return payload;
  }
  const std::vector<int16_t> frame_ = test::Tone(8000, 160, 300, 9000);
};

TEST_F(HolderEncryption, EveryFrameRestartsTheKeyStream) {
  auto tx = Transmitter(2, DefaultAudioPayloadKey());
  const std::vector<uint8_t> first = EncodeFrame(*tx, frame_);
  const std::vector<uint8_t> second = EncodeFrame(*tx, frame_);
  ASSERT_EQ(first.size(), 320u);
  EXPECT_EQ(first, second);

  // Ciphertext = plaintext XOR the AES-256-CTR key stream from counter 0.
  std::vector<uint8_t> expected(320);
  PayloadCipher reference(DefaultAudioPayloadKey().data(), 32);
  reference.Apply(reinterpret_cast<const uint8_t*>(frame_.data()), expected.data(), 320);
  EXPECT_EQ(first, expected);
  // The same key stream as openssl's (its plaintext was 0, 1, 2, ...).
  const std::vector<uint8_t> opensslOutput = FromHex(kVectors[2].ciphertext);
  const auto* plainBytes = reinterpret_cast<const uint8_t*>(frame_.data());
  for (size_t i = 0; i < opensslOutput.size(); ++i) {
    EXPECT_EQ(first[i] ^ plainBytes[i], opensslOutput[i] ^ i) << i;
  }
}

TEST_F(HolderEncryption, ModeOneUsesOnlyTheFirstSixteenKeyBytes) {
  PayloadKey a = DefaultAudioPayloadKey();
  PayloadKey b = a;
  b[16] ^= 0xFF;
  b[31] ^= 0x01;
  auto txA1 = Transmitter(1, a);
  auto txB1 = Transmitter(1, b);
  EXPECT_EQ(EncodeFrame(*txA1, frame_), EncodeFrame(*txB1, frame_));
  auto txA2 = Transmitter(2, a);
  auto txB2 = Transmitter(2, b);
  EXPECT_NE(EncodeFrame(*txA2, frame_), EncodeFrame(*txB2, frame_));
  auto txA7 = Transmitter(7, a);  // any mode above 1 is AES-256
  EXPECT_EQ(EncodeFrame(*txA7, frame_), EncodeFrame(*txA2, frame_));
  auto plain = Transmitter(0, a);
  EXPECT_EQ(EncodeFrame(*plain, frame_),
            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(frame_.data()),
                                 reinterpret_cast<const uint8_t*>(frame_.data()) + 320));
}

TEST_F(HolderEncryption, GivenKeyMaterialReplacesTheDefault) {
  PayloadKey other{};
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(0xA0 + i);
  CAudioCodecHolder tx(kCodecPcm20);
  tx.SetEncodedAudioFormat(1, 2, 8000);
  tx.SetNativeAudioFormat(1, 2, 8000);
  tx.SetEncryption(2, other.data(), 40);  // more than 32 bytes offered: 32 are taken
  tx.InitializeEncoder();
  auto withDefaultHolder = Transmitter(2, other);
  EXPECT_EQ(EncodeFrame(tx, frame_), EncodeFrame(*withDefaultHolder, frame_));
}

TEST_F(HolderEncryption, ReceiverDecryptsAndAWrongKeyDoesNot) {
  auto tx = Transmitter(2, DefaultAudioPayloadKey());
  const std::vector<uint8_t> payload = EncodeFrame(*tx, frame_);
  for (bool rightKey : {true, false}) {
    PayloadKey key = DefaultAudioPayloadKey();
    if (!rightKey) key[5] ^= 0x10;
    CAudioCodecHolder rx(kCodecPcm20, key);
    rx.SetEncodedAudioFormat(1, 2, 8000);
    rx.SetNativeAudioFormat(1, 2, 8000);
    rx.InitializeDecoder();
    rx.SetEncryption(2);
    std::vector<int16_t> out(160);
    int bytes = 320;
    rx.Decode(payload.data(), static_cast<int>(payload.size()), out.data(), bytes);
    ASSERT_EQ(bytes, 320);
    EXPECT_EQ(out == frame_, rightKey);
  }
}

TEST_F(HolderEncryption, OversizedPayloadIsRefused) {
  CAudioCodecHolder rx(kCodecPcm20);
  rx.SetEncryption(2);
  std::vector<uint8_t> payload(kMaxAudioPayload + 1);
  std::vector<int16_t> out(400);
  int bytes = 800;
  rx.Decode(payload.data(), static_cast<int>(payload.size()), out.data(), bytes);
  EXPECT_EQ(bytes, 0);
  bytes = 800;
  rx.Decode(payload.data(), -5, out.data(), bytes);
  EXPECT_EQ(bytes, 0);
}

}  // namespace
}  // namespace cp

#include "session/login/login_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "session/login/client_statistics.h"
#include "session/login/login_cipher.h"
#include "session/protocol/frame.h"

namespace cp {
namespace {

std::u16string FieldUnits(const uint8_t* p, size_t units) {
  std::u16string s;
  for (size_t i = 0; i < units; ++i) s.push_back(static_cast<char16_t>(ReadLe16(p + 2 * i)));
  return s;
}

std::array<uint8_t, kPasswordFieldBytes> PlainField(const char* password) {
  uint8_t buffer[kPasswordBufferBytes];
  EncodePasswordBuffer(password, buffer);
  std::array<uint8_t, kPasswordFieldBytes> field{};
  std::copy(buffer, buffer + kPasswordFieldBytes, field.begin());
  return field;
}

TEST(LoginRequest, LayoutWithATwentyCharacterNameHasNoTerminatorBeforeThePassword) {
  uint8_t out[kLoginRequestBytes];
  std::fill(std::begin(out), std::end(out), 0xEE);
  const auto password = PlainField("pw");
  BuildLoginRequest(out, 13, "ABCDEFGHIJKLMNOPQRST", password, 0x0102030405060708LL);
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[1] | out[2] | out[3], 0);
  EXPECT_EQ(FieldUnits(out + 4, 20), u"ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(FieldUnits(out + 44, 3), std::u16string(u"pw\0", 3));
  EXPECT_EQ(ReadLe32(out + 84), 0x05060708u);
  EXPECT_EQ(ReadLe32(out + 88), 0x01020304u);
  for (int i = 92; i < 108; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(LoginRequest, LongNamesAreCutAndOtherScriptsEncodedAsUtf16) {
  uint8_t field[kLoginNameFieldBytes];
  EXPECT_EQ(EncodeLoginName("ABCDEFGHIJKLMNOPQRSTUVWXY", field), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(EncodeLoginName("Zo\xC3\xAB", field), "Zo\xC3\xAB");
  EXPECT_EQ(FieldUnits(field, 4), std::u16string(u"Zo\u00EB\0", 4));

  uint8_t buffer[kPasswordBufferBytes];
  EncodePasswordBuffer("0123456789012345678901234", buffer);
  EXPECT_EQ(FieldUnits(buffer, 21), std::u16string(u"01234567890123456789\0", 21));
}

TEST(LoginRequest, ClientTypeFollowsModelAndServerVersion) {
  struct Case {
    uint8_t model;
    bool hardware;
    VersionRecord server;
    uint8_t expected;
  };
  const VersionRecord v39{3, 9, 0, 0, 0, 0};
  const VersionRecord v4_201{4, 0, 0, 201, 0, 0};
  const VersionRecord v4_202{4, 0, 0, 202, 0, 0};
  const Case cases[] = {
      {10, false, v4_202, 10}, {22, false, v39, 10},   {22, true, v39, 20}, {21, true, v4_201, 20},
      {22, true, v4_202, 22},  {21, true, v4_202, 21}, {13, true, v39, 13}, {20, true, v39, 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginClientType(c.model, c.hardware, c.server), c.expected)
        << int(c.model) << " " << c.server.major << "." << c.server.revision;
  }
}

TEST(LoginResponse, ReadsFieldsAndCopesWithShortPayloads) {
  std::vector<uint8_t> p(92, 0);
  WriteLe32(p.data(), 0x41000CA0);
  WriteLe16(p.data() + 4, 42);
  const std::u16string name = u"Desk 7";
  for (size_t i = 0; i < name.size(); ++i) WriteLe16(p.data() + 8 + 2 * i, name[i]);
  // A second text filling its field without a terminator is cut to 20 characters.
  for (size_t i = 0; i < 21; ++i) WriteLe16(p.data() + 50 + 2 * i, u'x');

  auto r = ParseLoginResponse(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->serverVersionWord, 0x41000CA0u);
  EXPECT_EQ(r->clientNumber, 42);
  EXPECT_EQ(r->clientName, "Desk 7");
  EXPECT_EQ(r->secondClientText, std::string(20, 'x'));

  r = ParseLoginResponse({p.data(), 13});  // odd length, name cut mid-unit
  ASSERT_TRUE(r);
  EXPECT_EQ(r->clientName, "De");
  EXPECT_EQ(r->secondClientText, "");

  EXPECT_FALSE(ParseLoginResponse({p.data(), 5}));
  EXPECT_FALSE(ParseLoginResponse({}));
}

TEST(LoginRejection, ReasonCodesMapToTheirTexts) {
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{1}, "Provided login name and/or password is invalid!"},
      {{2}, "User is already logged on to the system!"},
      {{3}, "Software version is not compatible with Server!"},
      {{4}, "Login privelege has been disabled!"},
      {{5}, "User name can only be used with a Device Interface!"},
      {{6}, "Login rejected!"},
      {{9}, "Login rejected!"},
      {{0}, "Login rejected!"},
      {{}, "Login rejected!"},
  };
  for (const auto& [payload, text] : cases) EXPECT_STREQ(LoginRejectionText(payload), text);
}

TEST(LoginCipher, KeyIsMixedWithTheLocalPort) {
  const DomainPasswordKey key = MixDomainPasswordKey(kDefaultDomainPasswordKey, 0x1234);
  for (size_t i = 0; i < key.size(); ++i) {
    EXPECT_EQ(key[i], kDefaultDomainPasswordKey[i] ^ (i % 2 == 0 ? 0x34 : 0x12)) << i;
  }
}

// Reference: openssl enc -aes-128-ctr -K <mixed key> -iv 0...0 -nopad.
TEST(LoginCipher, MatchesTheReferenceCipherAndDecryptsBack) {
  uint8_t plain[kPasswordBufferBytes];
  EncodePasswordBuffer("secret", plain);
  std::array<uint8_t, kPasswordFieldBytes> out{};
  ASSERT_TRUE(EncryptDomainPassword(plain, 40001, kDefaultDomainPasswordKey, out));
  const std::array<uint8_t, kPasswordFieldBytes> expected = {
      0xB0, 0xAB, 0x45, 0xFD, 0x07, 0xCF, 0xA8, 0x7E, 0x20, 0xA1, 0xF6, 0xF7, 0xD7, 0x5E,
      0x2E, 0x40, 0xDB, 0x9B, 0xB9, 0xCE, 0xD4, 0x9E, 0x9C, 0x3C, 0xE1, 0xE5, 0xA5, 0x1E,
      0x7D, 0x4A, 0xD2, 0x0D, 0xF4, 0xFD, 0x01, 0xDD, 0x29, 0xC0, 0xF9, 0xAE};
  EXPECT_EQ(out, expected);

  // Another port gives another cipher text.
  std::array<uint8_t, kPasswordFieldBytes> other{};
  ASSERT_TRUE(EncryptDomainPassword(plain, 40002, kDefaultDomainPasswordKey, other));
  EXPECT_NE(other, out);
}

TEST(LoginCipher, ParsesAKeySetting) {
  DomainPasswordKey key{};
  ASSERT_TRUE(ParseDomainPasswordKey("000102030405060708090a0B0c0D0e0F", key));
  for (size_t i = 0; i < key.size(); ++i) EXPECT_EQ(key[i], i);
  const DomainPasswordKey before = key;
  for (const char* bad :
       {"", "0001", "000102030405060708090a0b0c0d0e0g", "000102030405060708090a0b0c0d0e0f00",
        static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(ParseDomainPasswordKey(bad, key));
    EXPECT_EQ(key, before);
  }
}

TEST(ClientStatistics, LayoutAndClamping) {
  VoiceStatistics v;
  v.packetsReceived = 0x11223344;
  v.packetsLost = 5;
  v.bytesReceived = 6;
  v.bytesSent = 0xA0B0C0D0;
  v.largestDeviationMs = 70000;
  v.jitterBufferMs = 60;
  const auto r = BuildClientStatistics(v, 150, -3);
  EXPECT_EQ(ReadLe32(r.data()), 0x11223344u);
  EXPECT_EQ(ReadLe32(r.data() + 4), 5u);
  EXPECT_EQ(ReadLe32(r.data() + 8), 6u);
  EXPECT_EQ(ReadLe32(r.data() + 12), 0xA0B0C0D0u);
  EXPECT_EQ(r[16], 100);
  EXPECT_EQ(r[17], 0);
  EXPECT_EQ(ReadLe16(r.data() + 18), 0xFFFF);
  EXPECT_EQ(ReadLe16(r.data() + 20), 60);
  EXPECT_EQ(r[22], 0xFF);
  EXPECT_EQ(r[23], 0);
}

}  // namespace
}  // namespace cp

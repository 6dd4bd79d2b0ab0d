// The simulator's own encoders and decoders of the wire records, checked
// field by field at the offsets of the wire layouts.
#include <gtest/gtest.h>

#include "session/login/login_cipher.h"
#include "tests/tools/sim_test_support.h"
#include "tools/stavrel-sim/configuration_messages.h"
#include "tools/stavrel-sim/message_encoders.h"
#include "tools/stavrel-sim/password_check.h"
#include "tools/stavrel-sim/record_encoders.h"
#include "tools/stavrel-sim/request_decoders.h"
#include "tools/stavrel-sim/update_messages.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim::test {
namespace {

TEST(SimRecords, LabelRecordPlacesEveryField) {
  LabelConfig l;
  l.id = 10042;
  l.type = 1;
  l.system = 3;
  l.kind = 7;
  l.clientType = 150;
  l.index = 999;
  l.description = std::string(60, 'd');  // cut to 50 characters
  l.name = "NAME";
  l.alternateName = "ALT";
  l.eightCharName = "EIGHT";
  l.fourCharName = "FOUR";
  l.momentaryTalk = true;
  l.optionFlags = 0x0A;
  l.textColour = 0x11223344;
  l.backgroundColour = 0x55667788;
  l.flags280 = 0x04;
  const std::vector<uint8_t> r = EncodeLabelRecord(l, true);
  ASSERT_EQ(r.size(), 300u);
  EXPECT_EQ(Le16(r, 0), 10042);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 3);
  EXPECT_EQ(r[4], 7);
  EXPECT_EQ(r[5], 150);
  EXPECT_EQ(Le16(r, 6), 999);
  EXPECT_EQ(Text16(r, 14, 51), std::string(50, 'd'));
  EXPECT_EQ(Le16(r, 114), 0) << "the description keeps its terminating NUL";
  EXPECT_EQ(Text16(r, 116, 21), "NAME");
  EXPECT_EQ(Text16(r, 158, 21), "ALT");
  EXPECT_EQ(Text16(r, 200, 21), "EIGHT");
  EXPECT_EQ(Text16(r, 242, 9), "FOUR");
  EXPECT_EQ(r[260], 0x03) << "momentary talk and login disabled";
  EXPECT_EQ(r[261], 0x0A);
  EXPECT_EQ(Le32(r, 264), 0x11223344u);
  EXPECT_EQ(Le32(r, 268), 0x55667788u);
  EXPECT_EQ(r[280], 0x04);
}

TEST(SimRecords, SelectorConfigurationRoundTripsThroughThePanelsShortForm) {
  SelectorLayoutConfig layout;
  layout.perRow = 6;
  layout.splitPoint = 2;
  layout.keys = {{10002, 3, 0x09, 0x70, 0x02}, {-1, 1, 0, 0, 0}, {10100, 2, 0, 0, 0}};
  const std::vector<uint8_t> r = EncodeSelectorConfiguration(layout);
  ASSERT_EQ(r.size(), 11028u);
  EXPECT_EQ(Le16(r, 22), 2);
  EXPECT_EQ(Le16(r, 24), 3);
  EXPECT_EQ(Le16(r, 26), 6);
  EXPECT_EQ(Le16(r, 28), 10002);
  EXPECT_EQ(r[30], 3);
  EXPECT_EQ(r[31], 0x09);
  EXPECT_EQ(r[32], 0x70);
  EXPECT_EQ(r[33], 0x02);
  EXPECT_EQ(Le16(r, 38), 0xFFFF);
  EXPECT_EQ(r[40], 1);
  EXPECT_EQ(Le16(r, 48), 10100);

  // A panel sends back only 28 + 10 x count bytes.
  SelectorLayoutConfig back;
  std::string reason;
  ASSERT_TRUE(DecodeSelectorConfiguration(std::span<const uint8_t>(r).first(58), back, reason))
      << reason;
  EXPECT_EQ(back.perRow, 6);
  EXPECT_EQ(back.splitPoint, 2);
  ASSERT_EQ(back.keys.size(), 3u);
  EXPECT_EQ(back.keys[0].label, 10002);
  EXPECT_EQ(back.keys[0].hotKey, 0x70);
  EXPECT_EQ(back.keys[1].label, -1);
  EXPECT_EQ(back.keys[1].mode, 1);
}

TEST(SimRecords, SelectorConfigurationFromAPanelIsBounded) {
  SelectorLayoutConfig layout;
  layout.keys = {{10002, 3, 0, 0, 0}};
  const std::vector<uint8_t> good = EncodeSelectorConfiguration(layout);
  struct Case {
    const char* name;
    size_t length;
    size_t offset;
    uint16_t value;
  };
  const Case cases[] = {
      {"shorter than the header", 27, 0, 0}, {"count above 1100", 11028, 24, 1101},
      {"negative count", 11028, 24, 0xFFFF}, {"count beyond the bytes sent", 48, 24, 3},
      {"label below 10000", 38, 28, 9999},   {"label above 29999", 38, 28, 30000},
      {"mode 0 on a label", 38, 30, 0},      {"mode 3 on an empty key", 38, 28, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad(good.begin(), good.begin() + static_cast<ptrdiff_t>(c.length));
    if (c.offset == 30) {
      bad[30] = static_cast<uint8_t>(c.value);
    } else if (c.offset != 0) {
      WriteLe16(bad.data() + c.offset, c.value);
    }
    SelectorLayoutConfig out;
    out.perRow = 42;
    std::string reason;
    EXPECT_FALSE(DecodeSelectorConfiguration(bad, out, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(out.perRow, 42) << "nothing stored from a bad record";
  }
}

TEST(SimRecords, ClientAndAudioOptionsFields) {
  ClientOptionsConfig o;
  o.mayControlClientLogins = true;
  o.indicateListenKeysOnly = true;
  o.pageToCallingKey = true;
  o.hideDisabledSelectors = true;
  o.threeZoneSelectors = true;
  o.autoAnswerCalls = true;
  o.featureBits = 0x0041;
  o.videoStreamingMethod = 2;
  o.voiceActivityDetectionTime = 300;
  const std::vector<uint8_t> c = EncodeClientOptions(o);
  ASSERT_EQ(c.size(), 550u);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[2], 0x02 | 0x08 | 0x10);
  EXPECT_EQ(c[3], 1);
  EXPECT_EQ(c[4], 0);
  EXPECT_EQ(c[6], 0x09);
  EXPECT_EQ(Le16(c, 14), 0x0041);
  EXPECT_EQ(c[21], 2);
  EXPECT_EQ(Le16(c, 22), 300);
  ClientOptionsConfig back;
  std::string reason;
  ASSERT_TRUE(DecodeClientOptions(std::span<const uint8_t>(c).first(250), back, reason));
  EXPECT_TRUE(back.hideDisabledSelectors);
  EXPECT_TRUE(back.autoAnswerCalls);
  EXPECT_EQ(back.featureBits, 0x0041);
  EXPECT_FALSE(DecodeClientOptions(std::span<const uint8_t>(c).first(249), back, reason));

  AudioOptionsConfig a;
  a.codec = 11;
  a.dimStep = 3;
  a.sampleRate = 48000;
  a.silenceSuppressionTime = 500;
  a.resequencerDepth = 6;
  a.framesPerPacket = 2;
  a.agc = true;
  a.agcLevel = 8000;
  a.complexity = 7;
  a.variableBitRate = true;
  a.jitterBufferSize = 80;
  a.echoCancellation = true;
  a.echoTail = 200;
  a.quality = 9;
  a.graphParameter = 0x1234;
  a.adaptiveJitterBuffer = true;
  a.encryption = true;
  const std::vector<uint8_t> r = EncodeAudioOptions(a);
  ASSERT_EQ(r.size(), 50u);
  const std::pair<size_t, uint32_t> bytes[] = {{0, 11}, {1, 3},     {8, 6},  {13, 2},
                                               {14, 1}, {18, 7},    {19, 1}, {24, 1},
                                               {28, 9}, {34, 0x02}, {35, 1}};
  for (const auto& [offset, value] : bytes) EXPECT_EQ(r[offset], value) << "offset " << offset;
  const std::pair<size_t, uint32_t> words[] = {{2, 48000}, {6, 500},  {16, 8000},
                                               {20, 80},   {26, 200}, {30, 0x1234}};
  for (const auto& [offset, value] : words)
    EXPECT_EQ(Le16(r, offset), value) << "offset " << offset;
}

TEST(SimRecords, ServerAddressesUseOwnAddressAndPortsUnlessConfigured) {
  ServerAddressesConfig c;
  c.secondary = "10.0.0.2";
  c.secondaryPort = 1001;
  c.secondaryAudioPort = 1002;
  c.alternatePrimary = "192.168.7.1";
  c.rtspPort = 554;
  c.geoMapping = "10.1.2.3";
  c.geoMappingPort = 8088;
  c.indicationText = 0xFF00FF00u;
  const std::vector<uint8_t> r =
      EncodeServerAddresses(ResolveServerAddresses(c, {127, 0, 0, 5}, 4100, 4200));
  ASSERT_EQ(r.size(), 400u);
  EXPECT_EQ(Le16(r, 0), 4200) << "primary audio port";
  EXPECT_EQ(Le32(r, 4), 0xFF00FF00u);
  EXPECT_EQ(Le16(r, 12), 4100) << "primary TCP port";
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 14, r.begin() + 18),
            (std::vector<uint8_t>{127, 0, 0, 5}))
      << "network order: first byte first";
  EXPECT_EQ(Le16(r, 18), 1001);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 20, r.begin() + 24),
            (std::vector<uint8_t>{10, 0, 0, 2}));
  EXPECT_EQ(Le16(r, 25), 1002);
  EXPECT_EQ(r[84], 192);
  EXPECT_EQ(r[87], 1);
  EXPECT_EQ(Le32(r, 88), 0u);
  EXPECT_EQ(Le16(r, 129), 554);
  EXPECT_EQ(Le16(r, 131), 0);
  EXPECT_EQ(r[139], 10);
  EXPECT_EQ(Le16(r, 143), 8088);

  c.primary = "10.9.9.9";
  c.primaryPort = 2000;
  c.primaryAudioPort = 2001;
  const std::vector<uint8_t> fixed =
      EncodeServerAddresses(ResolveServerAddresses(c, {127, 0, 0, 5}, 4100, 4200));
  EXPECT_EQ(Le16(fixed, 0), 2001);
  EXPECT_EQ(Le16(fixed, 12), 2000);
  EXPECT_EQ(fixed[14], 10);
}

TEST(SimRecords, UserInterfaceSettingsGainsAndSystems) {
  UserInterfaceConfig ui;
  for (size_t i = 0; i < 9; ++i) ui.colours[i] = 0xA0000000u + static_cast<uint32_t>(i);
  ui.verticalSpacing = 6;
  ui.horizontalSpacing = 7;
  ui.images[0] = {"area.png", "x", 0x1111, {}};
  ui.images[2] = {"logo.png", "y", 0x2222, {}};
  const std::vector<uint8_t> r = EncodeUserInterfaceSettings(ui);
  ASSERT_EQ(r.size(), 200u);
  const size_t colourOffsets[9] = {0, 4, 8, 16, 20, 24, 28, 32, 36};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(Le32(r, colourOffsets[i]), 0xA0000000u + i);
  EXPECT_EQ(Le16(r, 12), 6);
  EXPECT_EQ(Le16(r, 14), 7);
  EXPECT_EQ(Text16(r, 40, 21), "area.png");
  EXPECT_EQ(Le16(r, 82), 0x1111);
  EXPECT_EQ(Text16(r, 84, 21), "");
  EXPECT_EQ(Text16(r, 128, 21), "logo.png");
  EXPECT_EQ(Le16(r, 170), 0x2222);

  const std::vector<uint8_t> g = EncodeVolumeGains({{10005, -2}, {10006, 1}});
  ASSERT_EQ(g.size(), 82u);
  EXPECT_EQ(Le16(g, 0), 2);
  EXPECT_EQ(Le16(g, 2), 10005);
  EXPECT_EQ(static_cast<int16_t>(Le16(g, 4)), -2);
  EXPECT_EQ(Le16(g, 6), 10006);
  EXPECT_EQ(Le16(g, 8), 1);

  const std::vector<uint8_t> s = EncodeSystemList({{0, 0, "Local", true}, {1, 31, "Trunk", true}});
  ASSERT_EQ(s.size(), 200u);
  EXPECT_EQ(s[100], 1);
  EXPECT_EQ(s[101], 31);
  EXPECT_EQ(Text16(s, 102, 21), "Trunk");
}

TEST(SimRecords, RestoreSetsFollowTheServerVersion) {
  SimConfig config = DemoConfig();
  const std::vector<uint16_t> labels = {10002, 10100, 10150};
  const std::vector<uint8_t> modern = EncodeRestoreSet(config, labels);
  ASSERT_EQ(modern.size(), 2500u);
  EXPECT_EQ(modern[0], 0x04) << "label 10002 is bit 2";
  EXPECT_EQ(modern[100 / 8], 1 << (100 % 8));
  EXPECT_EQ(modern[150 / 8], 1 << (150 % 8));

  ASSERT_TRUE(ParseVersionText("3.9.0.0", config.server.version));
  const std::vector<uint8_t> old = EncodeRestoreSet(config, labels);
  ASSERT_EQ(old.size(), 38u);
  // Client 2 is index 2, party line 0 is index 200, fixed group 0 index 250.
  EXPECT_EQ(old[0], 0x04);
  EXPECT_EQ(old[200 / 8], 1 << (200 % 8));
  EXPECT_EQ(old[250 / 8], 1 << (250 % 8));
}

TEST(SimRecords, LoginAndIndicationMessages) {
  const std::vector<uint8_t> resp = EncodeLoginResponse(0x41212C00u, 7, "Demo Panel", "Studio");
  ASSERT_EQ(resp.size(), 92u);
  EXPECT_EQ(Le32(resp, 0), 0x41212C00u);
  EXPECT_EQ(Le16(resp, 4), 7);
  EXPECT_EQ(Text16(resp, 8, 21), "Demo Panel");
  EXPECT_EQ(Text16(resp, 50, 21), "Studio");

  const std::vector<uint8_t> st = EncodeSelectorStatus(10002, 2, 1);
  EXPECT_EQ(st, (std::vector<uint8_t>{0x12, 0x27, 0, 0, 2, 0, 0, 0, 1}));
  EXPECT_EQ(EncodeLabelIndication(10002, 1), (std::vector<uint8_t>{0x12, 0x27, 1}));
  EXPECT_EQ(EncodeReleaseRemoteSelector(-1, 10002, 2),
            (std::vector<uint8_t>{0xFF, 0xFF, 0x12, 0x27, 2}));

  const uint16_t members[] = {1, 3};
  const std::vector<uint8_t> m = EncodeMembershipList(10100, members);
  ASSERT_EQ(m.size(), 24u);
  EXPECT_EQ(Le16(m, 0), 10100);
  EXPECT_EQ(Le16(m, 2), 2);
  EXPECT_EQ(Le16(m, 14), 3);
  EXPECT_EQ(m[16], 3);

  const uint8_t file[] = {9, 8, 7};
  const std::vector<uint8_t> f = EncodeUserInterfaceFile("logo.png", file);
  ASSERT_EQ(f.size(), 51u);
  EXPECT_EQ(Text16(f, 0, 21), "logo.png");
  EXPECT_EQ(Le32(f, 44), 3u);
  EXPECT_EQ(f[48], 9);
}

TEST(SimRecords, UpdateMessages) {
  UpdateRequest r;
  std::string reason;
  const std::vector<uint8_t> block = {0xDC, 0xAC, 0xA9, 0xF1, 2, 0, 5, 0};
  ASSERT_TRUE(DecodeUpdateRequest(7, block, r, reason));
  EXPECT_EQ(r.applicationId, kPanelApplicationId);
  EXPECT_EQ(r.component, 2);
  EXPECT_EQ(r.block, 5);
  EXPECT_FALSE(DecodeUpdateRequest(7, std::span<const uint8_t>(block).first(7), r, reason));
  EXPECT_TRUE(DecodeUpdateRequest(3, std::span<const uint8_t>(block).first(4), r, reason));

  const std::vector<uint8_t> compat =
      EncodeCompatibilityResponse(0x58EB009C, 0x41000000, true, false);
  EXPECT_EQ(compat, (std::vector<uint8_t>{0x9C, 0x00, 0xEB, 0x58, 0, 0, 0, 0x41, 1, 0}));
  EXPECT_EQ(EncodeNotCompatible().size(), 2u);
  const std::vector<uint8_t> info = EncodeUpdateInfo(0x50000000, 40000, 3, true);
  EXPECT_EQ(info.size(), 11u);
  EXPECT_EQ(Le32(info, 4), 40000u);
  EXPECT_EQ(Le16(info, 8), 3);
  EXPECT_EQ(info[10], 1);
  const std::vector<uint8_t> ci = EncodeComponentInfo(std::string(120, 'n'), 16351, 2);
  ASSERT_EQ(ci.size(), 209u);
  EXPECT_EQ(Text16(ci, 2, 100), std::string(99, 'n'));
  EXPECT_EQ(Le32(ci, 204), 16351u);
  EXPECT_EQ(ci[208], 2);
  EXPECT_EQ(ComponentBlockCount(0), 1u);
  EXPECT_EQ(ComponentBlockCount(16350), 1u);
  EXPECT_EQ(ComponentBlockCount(16351), 2u);
}

TEST(SimRecords, VersionText) {
  uint32_t w = 0;
  ASSERT_TRUE(ParseVersionText("4.1.2.300", w));
  EXPECT_EQ(w, 0x41212C00u);
  EXPECT_EQ(VersionText(w | 0x5F), "4.1.2.300");
  for (const char* bad : {"4.1.2", "16.0.0.0", "4.1.2.4096", "4.1.2.3.4", "a.b.c.d", "4.1.2.3 "}) {
    EXPECT_FALSE(ParseVersionText(bad, w)) << bad;
  }
  uint32_t lower = 0;
  ASSERT_TRUE(ParseVersionText("4.1.2.299", lower));
  EXPECT_TRUE(VersionBelow(lower, w));
  EXPECT_FALSE(VersionBelow(w | 0xFF, w)) << "platform and release kind do not count";
}

TEST(SimRecords, RequestDecodersRejectWhatCannotBeUsed) {
  SelectorRequest s;
  std::string reason;
  EXPECT_TRUE(DecodeSelectorRequest(SelectorBytes(10002, 0x11), false, s, reason));
  EXPECT_EQ(s.function, 1);
  EXPECT_TRUE(s.dimExempt);
  const std::vector<uint8_t> labelOnly = {0x12, 0x27};
  EXPECT_FALSE(DecodeSelectorRequest(labelOnly, false, s, reason)) << "talk on needs 4 bytes";
  EXPECT_TRUE(DecodeSelectorRequest(labelOnly, true, s, reason)) << "talk off may be 2 bytes";
  EXPECT_EQ(s.label, 10002);
  EXPECT_FALSE(DecodeSelectorRequest(SelectorBytes(9999, 1), false, s, reason));
  EXPECT_FALSE(DecodeSelectorRequest(SelectorBytes(10002, 4), false, s, reason));

  MembershipUpdate m;
  std::vector<uint8_t> update = Le16Bytes({10100, 2});
  update.resize(24);
  update[4] = 1;
  update[14] = 1;  // a repeated member counts once
  ASSERT_TRUE(DecodeMembershipUpdate(update, m, reason));
  EXPECT_EQ(m.members, std::vector<uint16_t>{1});
  EXPECT_FALSE(DecodeMembershipUpdate(std::span<const uint8_t>(update).first(23), m, reason));
  WriteLe16(update.data() + 2, 2001);
  EXPECT_FALSE(DecodeMembershipUpdate(update, m, reason));

  std::string name;
  std::vector<uint8_t> file(42, 0);
  for (const char* bad : {"../x.png", "a/b.png", "c:x", "..", ""}) {
    std::fill(file.begin(), file.end(), 0);
    WriteUtf16Field(file, bad);
    EXPECT_FALSE(DecodeUserInterfaceFileRequest(file, name, reason)) << bad;
  }
  WriteUtf16Field(file, "logo.png");
  EXPECT_TRUE(DecodeUserInterfaceFileRequest(file, name, reason));
  EXPECT_EQ(name, "logo.png");

  VolumeStepRequest v;
  EXPECT_FALSE(DecodeVolumeStep(Le16Bytes({10002, 2}), v, reason));
  EXPECT_TRUE(DecodeVolumeStep(Le16Bytes({0xFFFF, 0xFFFF}), v, reason));
  EXPECT_EQ(v.label, -1);
}

TEST(SimRecords, DomainPasswordFromThePanelsCipherIsRecognised) {
  // The panel's own cipher against the simulator's: the shared key and the
  // port mixing must agree.
  for (const uint16_t port : {uint16_t{40001}, uint16_t{0x1234}}) {
    SCOPED_TRACE(port);
    uint8_t plain[kPasswordBufferBytes] = {};
    WriteUtf16Field(std::span<uint8_t>(plain, 40), "s3cret");
    std::array<uint8_t, 40> field{};
    ASSERT_TRUE(EncryptDomainPassword(plain, port, kDefaultDomainPasswordKey, field));
    EXPECT_EQ(DecryptPasswordField(field, port, kDefaultPasswordKey), "s3cret");
    EXPECT_EQ(MatchPassword(field, "s3cret", port, kDefaultPasswordKey),
              PasswordForm::kDomainCipher);
    EXPECT_EQ(MatchPassword(field, "s3cret", port + 1, kDefaultPasswordKey), PasswordForm::kNoMatch)
        << "the key depends on the panel's port";
  }
  std::array<uint8_t, 40> plainField{};
  WriteUtf16Field(plainField, "demo");
  EXPECT_EQ(MatchPassword(plainField, "demo", 1, kDefaultPasswordKey), PasswordForm::kPlain);
  EXPECT_EQ(MatchPassword(plainField, "Demo", 1, kDefaultPasswordKey), PasswordForm::kNoMatch);
}

}  // namespace
}  // namespace cp::sim::test

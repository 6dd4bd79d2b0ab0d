/*
 * Checks the per-client and panel-wide records that a configuration object takes in as raw bytes
 * and hands out through typed getters. Most tests build a record with its setters or raw offsets,
 * store its bytes in a fresh CConfigurationData and read it back, which pins the byte layout as
 * well as the values. Counts and client numbers are checked on the way in, and a refused payload
 * must be logged and change nothing. Lookups outside the valid range give neutral values such as
 * -1, zeros or an empty record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "config/configuration_data.h"
#include "tests/config/records_test_support.h"

namespace cp {
namespace {

using testing::Image;
using testing::LogCapture;

constexpr int kClient = 1234;

// The generator is seeded, so a given size and seed give the same bytes on each run and a failure
// can be repeated.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

class ClientRecordsTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so each one starts with an empty
  // configuration.
  std::unique_ptr<CConfigurationData> config = std::make_unique<CConfigurationData>();
};

// Every record is stored byte for byte; the two the panel sends back come
// back as they were received.
TEST_F(ClientRecordsTest, EveryRecordRoundTripsByteForByte) {
  struct Case {
    const char* what;
    size_t size;
    std::function<void(std::vector<uint8_t>&)> adjust;  // make counts valid
    std::function<bool(CConfigurationData&, const std::vector<uint8_t>&)> store;
    std::function<std::vector<uint8_t>(const CConfigurationData&)> read;
  };
  // Counts are 16-bit with the low byte first: 1100 is 0x044C and is written as 0x4C, 0x04.
  auto setI16 = [](std::vector<uint8_t>& b, size_t off, int v) {
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  // The two records with a count need it set, as random bytes there would mostly be refused. The
  // maximum is used so that the whole record is in play: 28 + 1100 * 10 = 11028 bytes for
  // selectors, 2 + 20 * 4 = 82 for gains.
  const Case cases[] = {
      {"selectors", 11028, [&](auto& b) { setI16(b, 24, 1100); },
       [](auto& c, const auto& b) { return c.StoreSelectorConfiguration(b); },
       [](const auto& c) { return c.GetSelectorConfiguration(); }},
      {"server addresses", 400, nullptr,
       [](auto& c, const auto& b) { return c.StoreServerAddresses(b); },
       [](const auto& c) { return Image(c.GetServerAddresses()); }},
      {"user interface", 200, nullptr,
       [](auto& c, const auto& b) { return c.StoreUserInterfaceSettings(b); },
       [](const auto& c) { return Image(c.GetUserInterfaceSettings()); }},
      {"audio options", 50, nullptr,
       [](auto& c, const auto& b) { return c.StoreAudioOptions(kClient, b); },
       [](const auto& c) { return Image(c.GetAudioOptions(kClient)); }},
      {"client options", 550, nullptr,
       [](auto& c, const auto& b) { return c.StoreClientOptions(kClient, b); },
       [](const auto& c) { return Image(c.GetClientOptions(kClient)); }},
      {"volume gains", 82, [&](auto& b) { setI16(b, 0, 20); },
       [](auto& c, const auto& b) { return c.StoreSelectorVolumeGains(b); },
       [](const auto& c) { return Image(c.GetSelectorVolumeGains()); }},
      {"credentials", 206, nullptr,
       [](auto& c, const auto& b) { return c.StoreClientCredentials(b); },
       [](const auto& c) { return Image(c.GetClientCredentials()); }},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new seed per record gives each one different contents, so bytes that landed in the wrong
    // record would show up.
    std::vector<uint8_t> bytes = Pattern(c.size, seed++);
    // A row with nullptr leaves the std::function empty, which tests false here.
    if (c.adjust) c.adjust(bytes);
    ASSERT_TRUE(c.store(*config, bytes));
    EXPECT_EQ(c.read(*config), bytes);
  }
  // The client-options send-back form is the first 250 bytes.
  const auto options = Image(config->GetClientOptions(kClient));
  EXPECT_EQ(config->GetClientOptionsRecord(kClient),
            std::vector<uint8_t>(options.begin(), options.begin() + 250));
  // Other client numbers are untouched.
  EXPECT_EQ(Image(config->GetClientOptions(kClient + 1)), std::vector<uint8_t>(550, 0));
}

TEST_F(ClientRecordsTest, SelectorRecordSendsBackUpToItsLastSelector) {
  SelectorConfiguration record;
  record.SetSplitPoint(2);
  record.SetSelectorsPerRow(4);
  // A byte that no getter reads must still come back unchanged, because the send-back is compared
  // with what was sent.
  record.MutableBytes()[5] = 0xAB;  // unread header byte
  SelectorEntry e;
  e.SetLabelId(10005);
  e.SetMode(3);
  e.SetFlags(0x39);
  e.SetHotKey(0x70, 0x05);
  record.SetSelectorEntry(0, e);
  record.SetSelectorEntry(1, SelectorEntry{});
  // e keeps the flags and hot key set above, so the page break is an entry with label -1 and mode
  // 2 that still carries other data.
  e.SetLabelId(-1);
  e.SetMode(2);
  record.SetSelectorEntry(2, e);
  record.SetSelectorCount(3);
  const auto sent = Image(record);
  // Only the header and the three counted entries are sent: 28 + 3 * 10 = 58 bytes, the same
  // length expected in the send-back.
  ASSERT_TRUE(config->StoreSelectorConfiguration(
      std::span<const uint8_t>(sent).first(SelectorConfiguration::kHeaderSize + 30)));

  const auto back = config->GetSelectorConfiguration();
  ASSERT_EQ(back.size(), 58u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), sent.begin()));
  EXPECT_EQ(config->GetSelectorCount(), 3);
  EXPECT_EQ(config->GetSplitPoint(), 2);
  EXPECT_EQ(config->GetSelectorsPerRow(), 4);
  const SelectorEntry first = config->GetSelectorEntry(0);
  EXPECT_EQ(first.LabelId(), 10005);
  EXPECT_EQ(first.Mode(), 3);
  EXPECT_TRUE(first.IsTalkMomentary());
  EXPECT_TRUE(first.IsDimExempt());
  EXPECT_TRUE(first.IsLockedOn());
  EXPECT_TRUE(first.IsLockedHidden());
  EXPECT_EQ(first.HotKey(), 0x70);
  EXPECT_EQ(first.HotKeyModifiers(), 0x05);
  EXPECT_EQ(config->GetSelectorLabel(2), -1);
  EXPECT_EQ(config->GetSelectorMode(2), 2);  // page break
  // The values lie below the range, just past the count of 3, just past the capacity and far
  // beyond it. -1 as label is also what the page break holds, so the mode is what tells the two
  // apart.
  for (int n : {-1, 3, 1100, 5000}) {
    EXPECT_EQ(config->GetSelectorLabel(n), -1) << n;
    EXPECT_EQ(config->GetSelectorMode(n), -1) << n;
    EXPECT_EQ(config->GetSelectorEntry(n).LabelId(), -1) << n;
  }

  // Changing the row width changes only its two bytes in the send-back.
  config->SetSelectorsPerRow(7);
  auto changed = config->GetSelectorConfiguration();
  EXPECT_EQ(changed[26], 7);
  // The old low byte of the row width is put back so that one comparison covers all other bytes.
  // The high byte at 27 is 0 for both widths.
  changed[26] = back[26];
  EXPECT_EQ(changed, back);
}

TEST_F(ClientRecordsTest, InsertRemoveAndFindSelectors) {
  SelectorConfiguration s;
  for (int label : {10, 11, 12, 13, 14}) {
    // position works both ways: -1 asks for an append, and the call replaces it with the index
    // actually used. It has to be reset before each insertion.
    int position = -1;
    s.InsertSelector(position, label, 1);
  }
  int position = -1;
  s.InsertSelector(position, 20, 2);
  EXPECT_EQ(position, 5);
  position = 0;
  s.InsertSelector(position, 21, 3);
  EXPECT_EQ(position, 0);
  // A position past the end is treated as an append, so with seven entries present 99 becomes 7.
  position = 99;
  s.InsertSelector(position, 11, 2);
  EXPECT_EQ(position, 7);
  ASSERT_EQ(s.GetSelectorCount(), 8);
  std::vector<int> labels;
  for (int n = 0; n < s.GetSelectorCount(); ++n) labels.push_back(s.GetSelectorLabel(n));
  EXPECT_EQ(labels, (std::vector<int>{21, 10, 11, 12, 13, 14, 20, 11}));

  // The second argument acts as a mask on the mode. Label 11 sits at index 2 with mode 1 and at
  // index 7 with mode 2, so mask 3 finds the first, mask 2 only the later one and mask 4 neither.
  EXPECT_EQ(s.FindSelector(11, 3), 2);
  EXPECT_EQ(s.FindSelector(11, 2), 7);
  // With 2 as third argument the entry at index 2 is passed over and the search goes on to 7. The
  // limit of 6 in the next line ends it before that entry.
  EXPECT_EQ(s.FindSelector(11, 3, 2), 7);
  EXPECT_EQ(s.FindSelector(11, 3, 2, 6), -1);
  EXPECT_EQ(s.FindSelector(11, 4), -1);
  EXPECT_EQ(s.FindSelector(99, 3), -1);

  s.RemoveSelector(0);
  // Indices outside the list are ignored, so of the three calls only the first lowers the count
  // from 8 to 7.
  s.RemoveSelector(42);
  s.RemoveSelector(-1);
  EXPECT_EQ(s.GetSelectorCount(), 7);
  EXPECT_EQ(s.GetSelectorLabel(0), 10);
  EXPECT_EQ(s.GetSelectorLabel(6), 11);
  // After the entries move down, index 7 is free. It starts 7 * 10 = 70 bytes behind the header
  // and must not keep its old contents.
  EXPECT_EQ(s.Bytes()[SelectorConfiguration::kHeaderSize + 70], 0);  // freed entry zeroed

  SelectorConfiguration full;
  for (int n = 0; n < SelectorConfiguration::kMaxSelectors; ++n) {
    position = -1;
    full.InsertSelector(position, n, 1);
  }
  // Insertion at the front would have to push the last entry out. The call is refused instead,
  // reports -1 through position and leaves label 0 in first place.
  position = 0;
  full.InsertSelector(position, 5, 1);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(full.GetSelectorCount(), 1100);
  EXPECT_EQ(full.GetSelectorLabel(0), 0);
  EXPECT_EQ(full.SendBackBytes().size(), 11028u);
}

TEST_F(ClientRecordsTest, ServerAddressFields) {
  ServerAddresses record;
  record.SetPrimary(0xC0A8010A, 1000, 5004);
  record.SetSecondary(0x0A000002, 1001, 5005);
  record.SetAlternates(0x51000001, 0x51000002);
  record.SetIndicationColours(0xFF112233, 0xFF445566);
  record.SetGeoMappingService(0x7F000001, 8088);
  ASSERT_TRUE(config->StoreServerAddresses(record.Bytes()));
  const ServerAddresses a = config->GetServerAddresses();
  // The address is stored with its highest byte first, so 0xC0 (192) comes first, while the
  // getters return it as an ordinary number.
  EXPECT_EQ(a.Bytes()[14], 192);  // network byte order on the wire
  EXPECT_EQ(a.GetPrimaryAddress(), 0xC0A8010Au);
  EXPECT_EQ(a.GetPrimaryPort(), 1000);
  EXPECT_EQ(a.GetSecondaryAddress(), 0x0A000002u);
  EXPECT_EQ(a.GetSecondaryPort(), 1001);
  EXPECT_EQ(a.GetAudioPort(1), 5004);
  EXPECT_EQ(a.GetAudioPort(2), 5005);
  EXPECT_EQ(a.GetAlternatePrimaryAddress(), 0x51000001u);
  EXPECT_EQ(a.GetAlternateSecondaryAddress(), 0x51000002u);
  EXPECT_EQ(a.GetIndicationColours(), std::make_pair(0xFF112233u, 0xFF445566u));
  EXPECT_EQ(a.GetGeoMappingService().address, 0x7F000001u);
  EXPECT_EQ(a.GetGeoMappingService().port, 8088);
  // The video ports have not been set in this record, and the getters then give 8554 and 8080.
  // Once SetVideoPorts has filled them in, the stored values win.
  EXPECT_EQ(a.GetRtspPort(), 8554);
  EXPECT_EQ(a.GetRtspHttpPort(), 8080);
  record.SetVideoPorts(554, 80);
  ASSERT_TRUE(config->StoreServerAddresses(record.Bytes()));
  EXPECT_EQ(config->GetServerAddresses().GetRtspPort(), 554);
  EXPECT_EQ(config->GetServerAddresses().GetRtspHttpPort(), 80);
}

TEST_F(ClientRecordsTest, UserInterfaceDefaultsColoursAndImages) {
  const UserInterfaceSettings defaults = config->GetUserInterfaceSettings();
  // Nothing has been stored yet, so these are the colours a new configuration starts with.
  const uint32_t expected[] = {0xFF400000, 0xFF400000, 0,          0xFF000000, 0,
                               0xFF000000, 0xFFFFFFFF, 0xFFAAAAAA, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(defaults.GetUiColour(i), expected[i]) << i;
  EXPECT_EQ(defaults.GetSelectorSpacing().vertical, 4);
  EXPECT_EQ(defaults.GetSelectorSpacing().horizontal, 4);
  EXPECT_EQ(defaults.GetImageFile(1).name, "");

  UserInterfaceSettings ui;
  for (int i = 0; i < 9; ++i) ui.SetUiColour(i, 0xA0000000u + static_cast<uint32_t>(i));
  ui.SetImageFile(0, "back.png", 0x1111);
  ui.SetImageFile(1, "key.png", 0x2222);
  ui.SetImageFile(2, "logo.png", 0x3333);
  ASSERT_TRUE(config->StoreUserInterfaceSettings(ui.Bytes()));
  const UserInterfaceSettings got = config->GetUserInterfaceSettings();
  // Indices 9 and -1 are outside the nine colours and fall back to colour 0. Image files do the
  // same with file 0 further down.
  const std::pair<int, uint32_t> colours[] = {
      {0, 0xA0000000}, {3, 0xA0000003}, {8, 0xA0000008}, {9, 0xA0000000}, {-1, 0xA0000000}};
  for (auto [index, colour] : colours) EXPECT_EQ(got.GetUiColour(index), colour) << index;
  EXPECT_EQ(got.Bytes()[16], 0x03);  // colour 3 sits at offset 16
  EXPECT_EQ(got.GetImageFile(1).name, "key.png");
  EXPECT_EQ(got.GetImageFile(2).checksum, 0x3333);
  for (int index : {0, 3, -1}) EXPECT_EQ(got.GetImageFile(index).name, "back.png") << index;

  // A short record overwrites only what it carries: colour 0 alone here.
  config = std::make_unique<CConfigurationData>();
  // Colours have their low byte first, so 01 02 03 80 reads as 0x80030201. Colour 6 lies past
  // these four bytes and keeps its default.
  const uint8_t colour0[] = {0x01, 0x02, 0x03, 0x80};
  ASSERT_TRUE(config->StoreUserInterfaceSettings(colour0));
  EXPECT_EQ(config->GetUserInterfaceSettings().GetUiColour(0), 0x80030201u);
  EXPECT_EQ(config->GetUserInterfaceSettings().GetUiColour(6), 0xFFFFFFFFu);
}

TEST(ColourInterpretationTest, AlphaDecidesAndBlackStaysVisible) {
  // Alpha 0 gives 0 whatever the colour is. Any other alpha is dropped and the colour kept, except
  // that pure black becomes 0x010101, as 0 already stands for the transparent case. 0x01000001
  // shows that an alpha of 1 is enough and that near-black is not raised.
  const std::pair<uint32_t, uint32_t> cases[] = {{0xFF000000, 0x010101}, {0x00FFFFFF, 0},
                                                 {0x00000000, 0},        {0x80123456, 0x123456},
                                                 {0x01000001, 0x000001}, {0xFFFFFFFF, 0xFFFFFF}};
  for (auto [in, out] : cases) EXPECT_EQ(InterpretColour(in), out) << std::hex << in;
}

TEST_F(ClientRecordsTest, AudioOptionFields) {
  // The fields are written at raw offsets and read through named getters, so a getter that moves
  // to another offset fails even if a matching setter moved with it.
  AudioOptions a;
  a.SetU8(0, 3);
  a.SetU8(1, 4);
  a.SetU16(2, 16000);
  a.SetU16(6, 300);
  a.SetU8(8, 5);
  a.SetU8(13, 2);
  a.SetU8(14, 1);
  a.SetU16(16, 9000);
  a.SetU8(18, 8);
  a.SetU8(19, 1);
  a.SetU16(20, 60);
  a.SetU8(24, 1);
  a.SetU16(26, 128);
  a.SetU8(28, 7);
  a.SetU16(30, 77);
  a.SetU8(34, 0x02);
  a.SetU8(35, 1);
  ASSERT_TRUE(config->StoreAudioOptions(kClient, a.Bytes()));
  const AudioOptions got = config->GetAudioOptions(kClient);
  EXPECT_EQ(got.GetCodecType(), 3);
  EXPECT_EQ(got.GetDimReductionStep(), 4);
  EXPECT_EQ(got.GetSampleRate(), 16000);
  EXPECT_EQ(got.GetSilenceSuppressionTime(), 300);
  EXPECT_EQ(got.GetResequencerDepth(), 5);
  EXPECT_EQ(got.GetFramesPerPacket(), 2);
  EXPECT_TRUE(got.GetAgcOn());
  EXPECT_EQ(got.GetAgcLevel(), 9000);
  EXPECT_EQ(got.GetEncodingComplexity(), 8);
  EXPECT_TRUE(got.GetVariableBitRate());
  EXPECT_EQ(got.GetJitterBufferSize(), 60);
  EXPECT_TRUE(got.GetEchoCancellationOn());
  EXPECT_EQ(got.GetEchoCancellationTail(), 128);
  EXPECT_EQ(got.GetEncodingQuality(), 7);
  EXPECT_EQ(got.GetAudioGraphParameter(), 77);
  EXPECT_TRUE(got.GetAdaptiveJitterBuffer());
  EXPECT_TRUE(got.GetPayloadEncryption());
  // The neighbouring client was never stored and reads as zeros. Client numbers run from 0 to
  // 1999, and one outside them gives the same zeros instead of an access out of bounds.
  EXPECT_EQ(config->GetAudioOptions(kClient + 1).GetSampleRate(), 0);
  EXPECT_EQ(config->GetAudioOptions(-1).GetSampleRate(), 0);
  EXPECT_EQ(config->GetAudioOptions(2000).GetSampleRate(), 0);
}

TEST_F(ClientRecordsTest, ClientOptionFlagsPermissionsAndHideOptions) {
  ClientOptions o;
  o.SetU8(0, 1);
  // Bits 1 and 4 are set. The two hide options are expected to be off below, so neither may be
  // taken from these bits.
  o.SetU8(2, 0x12);  // listen keys only, page to calling key
  o.SetU8(6, 0x09);  // three zones, auto answer
  o.SetU16(14, 0x0044);
  o.SetU8(21, 2);
  o.SetU16(22, 1);
  o.SetU8(100, 0xEE);  // unread, within the send-back part
  ASSERT_TRUE(config->StoreClientOptions(kClient, o.Bytes()));
  ClientOptions got = config->GetClientOptions(kClient);
  EXPECT_TRUE(got.mayControlClientLogins());
  EXPECT_TRUE(got.indicateListenKeysOnly());
  EXPECT_TRUE(got.pageToCallingKey());
  EXPECT_FALSE(got.hideDisabledSelectors());
  EXPECT_FALSE(got.hideSelectorLegends());
  EXPECT_TRUE(got.threeZoneSelectors());
  EXPECT_TRUE(got.autoAnswerCalls());
  EXPECT_EQ(got.featureBits(), 0x0044);
  EXPECT_EQ(got.GetVideoStreamingMethod(), 2);
  // The getter does not return the raw field: the 1 stored at offset 22 reads as 100.
  EXPECT_EQ(got.GetVoiceActivityTime(), 100);

  struct Case {
    uint8_t byte2;
    uint16_t bits;
    int bit;
    bool olderServer;
    bool expected;
  };
  // Permission 0 is granted by its own bit or by 0x08 in byte 2. Permission 4 is also granted
  // without its bit when the server is an older one. Only bits 0-15 exist, so 16 and -1 are
  // refused even with all bits set.
  const Case cases[] = {
      {0x00, 0x0001, 0, false, true},   {0x08, 0x0000, 0, false, true},
      {0x00, 0x0000, 0, false, false},  {0x00, 0x0000, 4, true, true},
      {0x00, 0x0000, 4, false, false},  {0x00, 0x0010, 4, false, true},
      {0x00, 0x0040, 6, false, true},   {0x00, 0x8000, 15, false, true},
      {0xFF, 0xFFFF, 16, false, false}, {0xFF, 0xFFFF, -1, false, false},
  };
  for (const Case& c : cases) {
    ClientOptions p;
    p.SetU8(2, c.byte2);
    p.SetU16(14, c.bits);
    // Each row stores a complete record for client 7, so nothing is left over from the row before.
    ASSERT_TRUE(config->StoreClientOptions(7, p.Bytes()));
    EXPECT_EQ(config->GetFeaturePermission(7, c.bit, c.olderServer), c.expected)
        << "bit " << c.bit << " bits " << c.bits << " byte2 " << int{c.byte2};
  }

  const auto before = config->GetClientOptionsRecord(kClient);
  config->SetHideDisabledSelectors(kClient, true);
  config->SetHideSelectorLegends(kClient, true);
  config->SetHideDisabledSelectors(-5, true);  // ignored
  auto after = config->GetClientOptionsRecord(kClient);
  ASSERT_EQ(after.size(), 250u);
  EXPECT_TRUE(config->GetClientOptions(kClient).hideDisabledSelectors());
  EXPECT_TRUE(config->GetClientOptions(kClient).hideSelectorLegends());
  EXPECT_EQ(after[3], 1);
  EXPECT_EQ(after[4], 1);
  // The two changed bytes are put back so that the comparison proves the setters touched nothing
  // else in the 250 bytes.
  after[3] = before[3];
  after[4] = before[4];
  EXPECT_EQ(after, before);
  // An invalid client gives an empty vector, which a caller can tell from a valid client whose
  // record is all zeros.
  EXPECT_TRUE(config->GetClientOptionsRecord(2000).empty());
}

TEST_F(ClientRecordsTest, SelectorVolumeGains) {
  SelectorVolumeGains g;
  g.SetCount(3);
  g.SetPair(0, 10001, 1);
  g.SetPair(1, 10005, -2);
  g.SetPair(2, 10005, 3);  // only the first pair of a label counts
  g.SetPair(3, 10009, 4);  // beyond the count
  ASSERT_TRUE(config->StoreSelectorVolumeGains(g.Bytes()));
  EXPECT_EQ(config->GetSelectorGain(10005), -2);
  // One gain step is 6 dB, so -2 reads "-12 dB". Gain 0 gives an empty text, and 0 is also the
  // answer for a label without a counted pair.
  EXPECT_EQ(FormatSelectorGain(config->GetSelectorGain(10005)), "-12 dB");
  EXPECT_EQ(FormatSelectorGain(config->GetSelectorGain(10001)), "+6 dB");
  EXPECT_EQ(config->GetSelectorGain(10009), 0);
  EXPECT_EQ(FormatSelectorGain(0), "");
}

TEST_F(ClientRecordsTest, CredentialsReplaceTheWholeRecord) {
  ClientCredentials c;
  // The password literal is split because a hex escape takes all hex digits that follow. In one
  // piece, the "c" of "cret" would be read as part of \xA9.
  c.Set("operator",
        "s\xC3\xA9"
        "cret");
  ASSERT_TRUE(config->StoreClientCredentials(c.Bytes()));
  EXPECT_EQ(config->GetClientCredentials().UserName(), "operator");
  EXPECT_EQ(config->GetClientCredentials().Password(),
            "s\xC3\xA9"
            "cret");
  // A message that ends before the password leaves no old password behind.
  ClientCredentials nameOnly;
  nameOnly.Set("second", "");
  // The other records keep their old bytes behind a short payload. Credentials must not, or the
  // second user would be paired with the first user's password.
  ASSERT_TRUE(config->StoreClientCredentials(nameOnly.Bytes().first(104)));
  EXPECT_EQ(config->GetClientCredentials().UserName(), "second");
  EXPECT_EQ(config->GetClientCredentials().Password(), "");
  // A longer message is read up to the password field's end.
  std::vector<uint8_t> longer(c.Bytes().begin(), c.Bytes().end());
  // The record is 206 bytes long, and the filler behind it must not reach either field.
  longer.resize(400, 0x41);
  ASSERT_TRUE(config->StoreClientCredentials(longer));
  EXPECT_EQ(config->GetClientCredentials().UserName(), "operator");
}

TEST_F(ClientRecordsTest, HostilePayloadsAreLoggedAndLeaveRecordsIntact) {
  // Known state in every record first.
  SelectorConfiguration s;
  int position = -1;
  s.InsertSelector(position, 10001, 1);
  ASSERT_TRUE(config->StoreSelectorConfiguration(s.Bytes()));
  ASSERT_TRUE(config->StoreServerAddresses(Pattern(400, 9)));
  ASSERT_TRUE(config->StoreUserInterfaceSettings(Pattern(200, 10)));
  ASSERT_TRUE(config->StoreAudioOptions(kClient, Pattern(50, 11)));
  ASSERT_TRUE(config->StoreClientOptions(kClient, Pattern(550, 12)));
  SelectorVolumeGains g;
  g.SetCount(1);
  g.SetPair(0, 10001, -1);
  ASSERT_TRUE(config->StoreSelectorVolumeGains(g.Bytes()));

  // The records are copied out as whole byte images, so a comparison also catches changes in bytes
  // that no getter reads.
  auto snapshot = [&] {
    std::vector<std::vector<uint8_t>> all;
    all.push_back(Image(config->GetSelectorConfigurationRecord()));
    all.push_back(Image(config->GetServerAddresses()));
    all.push_back(Image(config->GetUserInterfaceSettings()));
    all.push_back(Image(config->GetAudioOptions(kClient)));
    all.push_back(Image(config->GetClientOptions(kClient)));
    all.push_back(Image(config->GetSelectorVolumeGains()));
    return all;
  };
  const auto before = snapshot();

  // All bytes but the count are zero, so the count is the one thing a store call can object to
  // when the size is allowed.
  auto withI16 = [](size_t size, size_t off, int v) {
    std::vector<uint8_t> b(size, 0);
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  struct Case {
    const char* what;
    std::function<bool()> store;
    const char* logged;
  };
  CConfigurationData& c = *config;
  // Sizes are one byte over each record's limit and counts one over the maximum. The "exceeds"
  // rows have a valid count but too few bytes: 3 selectors need 28 + 30 = 58 and get 57, 2 gain
  // pairs need 2 + 8 = 10 and get 9.
  const Case cases[] = {
      {"selectors too long", [&] { return c.StoreSelectorConfiguration(Pattern(11029, 1)); },
       "Selector configuration dropped"},
      {"selector count 1101",
       [&] { return c.StoreSelectorConfiguration(withI16(11028, 24, 1101)); }, "outside 0-1100"},
      {"negative selector count", [&] { return c.StoreSelectorConfiguration(withI16(28, 24, -1)); },
       "outside 0-1100"},
      {"count beyond payload", [&] { return c.StoreSelectorConfiguration(withI16(57, 24, 3)); },
       "exceeds"},
      {"addresses too long", [&] { return c.StoreServerAddresses(Pattern(401, 2)); },
       "Server addresses dropped"},
      {"ui too long", [&] { return c.StoreUserInterfaceSettings(Pattern(201, 3)); },
       "User-interface settings dropped"},
      {"audio too long", [&] { return c.StoreAudioOptions(kClient, Pattern(51, 4)); },
       "Audio options dropped"},
      {"audio client -1", [&] { return c.StoreAudioOptions(-1, Pattern(50, 4)); },
       "client number -1"},
      {"audio client 2000", [&] { return c.StoreAudioOptions(2000, Pattern(50, 4)); },
       "client number 2000"},
      {"options too long", [&] { return c.StoreClientOptions(kClient, Pattern(551, 5)); },
       "Client options dropped"},
      {"options client 65535", [&] { return c.StoreClientOptions(65535, Pattern(10, 5)); },
       "client number 65535"},
      {"gains too long", [&] { return c.StoreSelectorVolumeGains(Pattern(83, 6)); },
       "Selector volume gains dropped"},
      {"gain count 21", [&] { return c.StoreSelectorVolumeGains(withI16(82, 0, 21)); },
       "outside 0-20"},
      {"gain pairs beyond payload", [&] { return c.StoreSelectorVolumeGains(withI16(9, 0, 2)); },
       "exceeds"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The capture is made anew for each row, so the expected text has to come from this store call
    // and not from an earlier one.
    LogCapture log;
    EXPECT_FALSE(k.store());
    EXPECT_TRUE(log.Contains(k.logged));
    EXPECT_EQ(snapshot(), before);
  }
  // A header-only selector payload (no count) is a short record, not an error.
  EXPECT_TRUE(config->StoreSelectorConfiguration(std::vector<uint8_t>(24, 0)));
  // The count starts at offset 24, just behind these 24 bytes, so the count of 1 stored at the top
  // of the test is still there.
  EXPECT_EQ(config->GetSelectorCount(), 1);
}

}  // namespace
}  // namespace cp

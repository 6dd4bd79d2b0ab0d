#include "panel/logic/key_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace cp {
namespace {

using namespace control_key;

VersionRecord Version(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  VersionRecord v;
  v.major = a;
  v.minor = b;
  v.build = c;
  v.revision = d;
  return v;
}

TEST(KeyLayoutScales, SchemeSelectorScaleAndStyleFromSettingTexts) {
  struct Case {
    const char* scheme;
    int scaling;
    int schemeScale;
    int selectorScale;
  };
  const Case cases[] = {
      {"Large", 50, 200, 100},  // selectors at 100 %, control keys at 200 %
      {"Medium", 100, 150, 150}, {"Normal", 100, 100, 100},
      {"Medium", 75, 150, 112},  {"large", 100, 100, 100},  // exact texts only
      {"", 150, 100, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    const int scheme = SchemeScale(c.scheme);
    EXPECT_EQ(scheme, c.schemeScale);
    EXPECT_EQ(SelectorScale(c.scaling, scheme), c.selectorScale);
  }
  EXPECT_EQ(SelectorStyleFromText("Classic"), SelectorStyle::kClassic);
  EXPECT_EQ(SelectorStyleFromText("Modern"), SelectorStyle::kModern);
  EXPECT_EQ(SelectorStyleFromText("Modern Plus"), SelectorStyle::kModernPlus);
  EXPECT_EQ(SelectorStyleFromText("classic"), SelectorStyle::kModern);
  EXPECT_EQ(SelectorStyleFromText(""), SelectorStyle::kModern);
}

TEST(KeyLayoutScales, ClassicUsesDedicatedStripsAtOwnSizeModernRescales) {
  // Classic at 150 % with selector scaling 100: the 150 % bitmaps, unscaled.
  const auto classic = SelectorStrips(SelectorStyle::kClassic, 150);
  EXPECT_EQ(classic[0].image, (ImageId{ImageFormat::kBmp, 651}));
  EXPECT_EQ(classic[2].image, (ImageId{ImageFormat::kBmp, 648}));
  EXPECT_EQ(classic[5].image, (ImageId{ImageFormat::kBmp, 656}));
  const int selectorScale = SelectorScale(100, 150);
  EXPECT_EQ(StripCellSize(classic[0], {750, 54}, selectorScale), (PixelSize{150, 54}));

  // Modern at 150 %: the 100 % images grown by half.
  const auto modern = SelectorStrips(SelectorStyle::kModern, 150);
  EXPECT_EQ(modern[0].image, (ImageId{ImageFormat::kPng, 671}));
  EXPECT_EQ(modern[0].baseScale, 100);
  EXPECT_EQ(StripCellSize(modern[0], {500, 36}, selectorScale), (PixelSize{150, 54}));

  EXPECT_EQ(SelectorStrips(SelectorStyle::kClassic, 200)[1].image.id, 624);
  EXPECT_EQ(SelectorStrips(SelectorStyle::kClassic, 149)[1].image.id, 597);
  EXPECT_EQ(SelectorStrips(SelectorStyle::kModernPlus, 200)[3].image.id, 673);
  // A failed image takes no room.
  EXPECT_EQ(StripCellSize(modern[0], {0, 0}, 100), (PixelSize{0, 0}));
}

TEST(KeyLayoutScales, RescaleTakesThePercentageFirst) {
  struct Case {
    int length, target, base, expected;
  };
  const Case cases[] = {
      {300, 100, 150, 198},  // 66 % of 300, not 200
      {101, 150, 200, 75},  {500, 150, 100, 750}, {80, 200, 200, 80}, {80, 100, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RescaledLength(c.length, c.target, c.base), c.expected)
        << c.length << " " << c.target << " " << c.base;
  }
}

TEST(KeyLayoutColours, ServerColourConversionDependsOnVersion) {
  struct Case {
    VersionRecord version;
    uint32_t value;
    uint32_t expected;
  };
  const Case cases[] = {
      {Version(4, 0, 6, 0), 0x01000000, 0x010101},  // black stays distinct from none
      {Version(4, 0, 6, 0), 0x00FF0000, 0},         // no alpha: none
      {Version(4, 0, 6, 0), 0xFF123456, 0x123456},
      {Version(4, 0, 0, 999), 0x01000000, 0x010101},
      {Version(5, 0, 0, 0), 0x00FF0000, 0},
      {Version(4, 0, 1, 0), 0x00FF0000, 0x00FF0000},  // used as it is between
      {Version(4, 0, 5, 9), 0x01000000, 0x01000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertServerColour(c.value, c.version), c.expected)
        << std::hex << c.value << " " << std::dec << c.version.build << "." << c.version.revision;
  }
}

TEST(KeyLayoutColours, ClassicTakesOnlyTheSpacingOtherStylesTakeEveryColour) {
  UserInterfaceSettings ui;
  ui.SetUiColour(0, 0xFF010203);
  ui.SetUiColour(3, 0x01000000);
  ui.SetUiColour(8, 0x00FFFFFF);
  ui.SetSelectorSpacing(10, 2);
  const VersionRecord v = Version(4, 0, 6, 0);

  const SchemeColours classic = ApplyUserInterfaceSettings(SelectorStyle::kClassic, ui, v);
  SchemeColours expected = StyleDefaultColours(SelectorStyle::kClassic);
  expected.spacingVertical = 6;
  expected.spacingHorizontal = 0;  // 2 - 4, not below 0
  EXPECT_EQ(classic, expected);

  const SchemeColours modern = ApplyUserInterfaceSettings(SelectorStyle::kModernPlus, ui, v);
  EXPECT_EQ(modern.topBar, 0x010203u);
  EXPECT_EQ(modern.keyText, 0x010101u);
  EXPECT_EQ(modern.disabledBackground, 0u);
  EXPECT_EQ(modern.indicationBackground, 0xFFFFFFu);  // default colour 6
  EXPECT_EQ(modern.spacingVertical, 10);
  EXPECT_EQ(modern.spacingHorizontal, 2);

  // The rendering values of the server addresses win unless both are 0.
  EXPECT_EQ(ApplyIndicationColours(modern, {0, 0}).indicationBackground, 0xFFFFFFu);
  const SchemeColours ind = ApplyIndicationColours(modern, {0x0000FF, 0});
  EXPECT_EQ(ind.indicationText, 0x0000FFu);
  EXPECT_EQ(ind.indicationBackground, 0u);
}

// Control keys at 200 % in a window 100 pixels wider than the design.
class ControlLayoutTest : public ::testing::Test {
 protected:
  ControlLayoutTest() {
    in.schemeScale = 200;
    in.designWidth = 660;
    in.clientWidth = 760;
    in.clientHeight = 500;
    in.bottomBarHeight = 100;
    in.volumeTrack = {150, 20};
    for (int k = 0; k < kControlKeyCount; ++k) {
      if (k == 11) continue;
      in.keys[k] = ControlKeyInput{true, false, {30, 30}};
    }
    in.keys[kKeyLogo].size = {120, 60};
    for (int k = kKeyPartyLine; k <= kKeyDialPad; ++k) in.keys[k].hiddenByOption = true;
  }
  ControlLayoutInput in;
};

TEST_F(ControlLayoutTest, FixedRightAnchoredAndCentredKeys) {
  const ControlLayoutOutput out = LayoutControlKeys(in);
  const int bottomTop = 400;
  EXPECT_EQ(out.rects[kKeyMinimise], (KeyRect{558 + 100, 6, 688, 36}));
  EXPECT_EQ(out.rects[kKeyClose].left, 620 + 100);
  EXPECT_EQ(out.rects[kKeyMicrophone], (KeyRect{14, bottomTop + 14, 44, bottomTop + 44}));
  EXPECT_EQ(out.rects[kKeyMicrophoneSelect].left, 104);
  EXPECT_EQ(out.rects[kKeySpeaker].left, 174);
  // Keys 5 to 7 from the centre minus 30, 22 apart; key 6 keeps its gap.
  EXPECT_EQ(out.rects[kKeyConfiguration].left, 380 - 60);
  EXPECT_EQ(out.rects[kKeyUnused6].left, 380 - 60 + 44);
  EXPECT_EQ(out.rects[kKeyStatistics].left, 380 - 60 + 88);
  EXPECT_EQ(out.rects[kKeyStatistics].top, 4);
  // Logo, logout and title keep their right edges' distance from the right.
  EXPECT_EQ(out.rects[kKeyLogo].right, 600 + 100);
  EXPECT_EQ(out.rects[kKeyLogout].right, 654 + 100);
  EXPECT_EQ(out.rects[kKeyTitle], (KeyRect{650 + 100 - 30, bottomTop + 64, 750, bottomTop + 94}));
  // Volume: track at its design place, thumb 45 unscaled pixels further.
  EXPECT_EQ(out.volumeTrack, (KeyRect{264, bottomTop + 24, 414, bottomTop + 44}));
  EXPECT_EQ(out.rects[kKeyVolume].left, 264 + 45);
  EXPECT_FALSE(out.logoHiddenByOption);
  EXPECT_TRUE(out.rects[11].Empty());
}

TEST_F(ControlLayoutTest, FeatureKeysStartAfterTheVolumeKeyAndPushTheLogoOut) {
  struct Case {
    bool volumeShown;
    int featureKeys;
    int firstX;
    bool logoHidden;
  };
  // Logo left edge: 700 - 120 = 580; a further key would go at 2 x (start + 35 n).
  const Case cases[] = {
      {true, 1, 420, false},  {true, 2, 420, false}, {true, 3, 420, true},
      {false, 4, 260, false}, {false, 5, 260, true}, {true, 11, 420, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volumeShown << " " << c.featureKeys);
    ControlLayoutInput input = in;
    input.keys[kKeyVolume].hiddenByOption = !c.volumeShown;
    for (int i = 0; i < c.featureKeys; ++i) input.keys[kKeyPartyLine + i].hiddenByOption = false;
    const ControlLayoutOutput out = LayoutControlKeys(input);
    EXPECT_EQ(out.rects[kKeyPartyLine].left, c.firstX);
    EXPECT_EQ(out.rects[kKeyPartyLine].top, 414);
    const int last = kKeyPartyLine + c.featureKeys - 1;
    EXPECT_EQ(out.rects[last].left, c.firstX + 70 * (c.featureKeys - 1));
    EXPECT_EQ(out.logoHiddenByOption, c.logoHidden);
  }
  // Feature keys hidden by option take no place: the next one closes up.
  ControlLayoutInput gap = in;
  gap.keys[kKeyPartyLine].hiddenByOption = false;
  gap.keys[kKeyGeoMapping].hiddenByOption = false;
  const ControlLayoutOutput out = LayoutControlKeys(gap);
  EXPECT_EQ(out.rects[kKeyGeoMapping].left, 420 + 70);
  EXPECT_TRUE(out.rects[kKeyAssignment].Empty());
}

TEST(KeyLayoutVolume, ThumbPositionAndDragAreInverse) {
  const KeyRect track{100, 0, 250, 20};
  EXPECT_EQ(VolumeThumbLeft(track, 30, 0), 100);
  EXPECT_EQ(VolumeThumbLeft(track, 30, 100), 220);
  EXPECT_EQ(VolumeThumbLeft(track, 30, 75), 190);
  EXPECT_EQ(VolumeThumbLeft(track, 30, 150), 220);  // limited
  for (int p : {0, 25, 50, 75, 100}) {
    EXPECT_EQ(VolumeThumbPercent(track, 30, VolumeThumbLeft(track, 30, p)), p);
  }
  EXPECT_EQ(VolumeThumbPercent(track, 30, 50), 0);
  EXPECT_EQ(VolumeThumbPercent(track, 30, 400), 100);
  EXPECT_EQ(VolumeThumbPercent(KeyRect{0, 0, 20, 10}, 30, 5), 0);  // no travel
}

// Selector layout tables. Tokens: K key, B blank, R row break, P page break,
// H hidden by option, - no key. Keys are 100 x 40 with spacing 10 / 5; the
// area holds three columns and three rows.
std::vector<SelectorKeyInput> Keys(const std::string& tokens) {
  std::vector<SelectorKeyInput> keys;
  for (char t : tokens) {
    if (t == ' ') continue;
    SelectorKeyInput k;
    k.exists = t != '-';
    k.hiddenByOption = t == 'H';
    k.empty = t == 'B'   ? EmptyStyle::kBlank
              : t == 'R' ? EmptyStyle::kRowBreak
              : t == 'P' ? EmptyStyle::kPageBreak
                         : EmptyStyle::kNone;
    k.cell = {100, 40};
    k.zones = 1;
    keys.push_back(k);
  }
  return keys;
}

const SelectorArea kArea{KeyRect{0, 30, 2 + 3 * 100 + 2 * 10 + 2, 30 + 2 + 3 * 40 + 2 * 5 + 2}, 10,
                         5};

// "page:row:col" of every K and B token, in order.
std::string Positions(const std::vector<SelectorKeyInput>& keys) {
  std::string out;
  const SelectorPages pages = PaginateSelectors(keys, kArea);
  for (size_t p = 0; p < pages.starts.size(); ++p) {
    const SelectorLayoutOutput layout = LayoutSelectors(keys, kArea, static_cast<int>(p));
    for (size_t i = 0; i < keys.size(); ++i) {
      const SelectorKeyInput& k = keys[i];
      if (!k.exists || k.hiddenByOption || k.empty == EmptyStyle::kRowBreak ||
          k.empty == EmptyStyle::kPageBreak || !layout.keys[i].onPage) {
        continue;
      }
      const KeyRect& r = layout.keys[i].rect;
      const int col = (r.left - 2) / 110;
      const int row = (r.top - 32) / 45;
      EXPECT_EQ(r.left, 2 + col * 110);
      EXPECT_EQ(r.top, 32 + row * 45);
      out += std::to_string(i) + "@" + std::to_string(p) + ":" + std::to_string(row) + ":" +
             std::to_string(col) + " ";
    }
  }
  return out;
}

TEST(SelectorLayout, RowsBreaksWrappingAndPages) {
  struct Case {
    const char* name;
    const char* tokens;
    const char* expected;
  };
  const Case cases[] = {
      {"wrapping", "KKKK", "0@0:0:0 1@0:0:1 2@0:0:2 3@0:1:0 "},
      {"row break after a full row starts no empty row", "KKKRK",
       "0@0:0:0 1@0:0:1 2@0:0:2 4@0:1:0 "},
      {"row break mid-row", "KRKK", "0@0:0:0 2@0:1:0 3@0:1:1 "},
      {"two row breaks leave one empty row", "KRRK", "0@0:0:0 3@0:2:0 "},
      {"blank keys hold their place", "KBK", "0@0:0:0 1@0:0:1 2@0:0:2 "},
      {"hidden and missing keys take no place", "KH-K", "0@0:0:0 3@0:0:1 "},
      {"page break", "KPK", "0@0:0:0 2@1:0:0 "},
      {"a key that does not fit the height ends the page", "KKKKKKKKKK",
       "0@0:0:0 1@0:0:1 2@0:0:2 3@0:1:0 4@0:1:1 5@0:1:2 6@0:2:0 7@0:2:1 8@0:2:2 9@1:0:0 "},
      {"row breaks past the last row end the page", "KRRRK", "0@0:0:0 4@1:0:0 "},
      {"trailing breaks make no page", "KPRP", "0@0:0:0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Positions(Keys(c.tokens)), c.expected);
  }
}

TEST(SelectorLayout, PageNavigationAndBringingAKeyIntoView) {
  // Three pages: 9 keys, then a page break after 2 more, then 1.
  const auto keys = Keys("KKKKKKKKK KKP K");
  const SelectorPages pages = PaginateSelectors(keys, kArea);
  ASSERT_EQ(pages.starts, (std::vector<int>{0, 9, 12}));

  SelectorLayoutOutput first = LayoutSelectors(keys, kArea, 0);
  EXPECT_TRUE(first.hasNextPage);
  EXPECT_FALSE(first.notFirstPage);
  EXPECT_TRUE(first.keys[8].onPage);
  EXPECT_FALSE(first.keys[9].onPage);

  SelectorLayoutOutput second = LayoutSelectors(keys, kArea, first.page + 1);
  EXPECT_TRUE(second.hasNextPage);
  EXPECT_TRUE(second.notFirstPage);
  EXPECT_FALSE(second.keys[0].onPage);
  EXPECT_EQ(second.keys[10].rect.left, 112);

  SelectorLayoutOutput last = LayoutSelectors(keys, kArea, 2);
  EXPECT_FALSE(last.hasNextPage);
  EXPECT_TRUE(last.keys[12].onPage);
  EXPECT_EQ(LayoutSelectors(keys, kArea, 7).page, 2);  // clamped

  EXPECT_EQ(LayoutSelectors(keys, kArea, 0, 10).page, 1);
  EXPECT_EQ(LayoutSelectors(keys, kArea, 2, 3).page, 0);
  EXPECT_EQ(LayoutSelectors(keys, kArea, 0, 12).page, 2);
}

TEST(SelectorLayout, ZonesAreHalvesOrThirdsAndAnOversizedKeyStillProgresses) {
  auto keys = Keys("KK");
  keys[1].zones = 3;
  keys[0].zones = 2;
  const SelectorLayoutOutput out = LayoutSelectors(keys, kArea, 0);
  EXPECT_EQ(out.keys[0].zones[0], (KeyRect{2, 32, 52, 72}));
  EXPECT_EQ(out.keys[0].zones[1], (KeyRect{52, 32, 102, 72}));
  EXPECT_EQ(out.keys[1].zones[0], (KeyRect{112, 32, 145, 72}));
  EXPECT_EQ(out.keys[1].zones[1], (KeyRect{145, 32, 178, 72}));
  EXPECT_EQ(out.keys[1].zones[2], (KeyRect{178, 32, 212, 72}));

  // A key whose image failed takes no room.
  auto failed = Keys("KKK");
  failed[1].cell = {0, 0};
  const SelectorLayoutOutput gap = LayoutSelectors(failed, kArea, 0);
  EXPECT_TRUE(gap.keys[1].rect.Empty());
  EXPECT_EQ(gap.keys[2].rect.left, 112);

  // Keys larger than the whole area get a page each instead of looping.
  auto huge = Keys("KKK");
  for (auto& k : huge) k.cell = {1000, 1000};
  EXPECT_EQ(PaginateSelectors(huge, kArea).starts, (std::vector<int>{0, 1, 2}));
}

TEST(KeyBlink, PhasesOfTheBlinkRates) {
  struct Case {
    uint32_t on, off;
    const char* phases;  // lit (L) or dark (.) after each 50 ms tick
  };
  const Case cases[] = {
      {250, 250, "LLLL.....LLLLL...."},  // the restart tick is lit,
      {500, 500, "LLLLLLLLL..........L"},
      {150, 1850, "LL.....................................LLL"},
  };
  for (const Case& c : cases) {
    BlinkState b;
    b.Start(c.on, c.off);
    EXPECT_FALSE(b.lit);
    std::string phases;
    int redraws = 0;
    for (size_t i = 0; c.phases[i] != '\0'; ++i) {
      redraws += b.Advance(50) ? 1 : 0;
      phases += b.lit ? 'L' : '.';
    }
    EXPECT_EQ(phases, c.phases) << c.on << "/" << c.off;
    int changes = 0;  // only phase changes redraw
    for (size_t i = 0; i < phases.size(); ++i) changes += phases[i] != (i ? phases[i - 1] : '.');
    EXPECT_EQ(redraws, changes);
  }
  BlinkState steady;
  EXPECT_FALSE(steady.Advance(50));
}

TEST(KeyLayoutHitTest, LaterKeyWinsAndTheOverlapIsLogged) {
  test::LogCapture log;
  std::vector<HitCandidate> keys(3);
  keys[0] = {kKeyClose, KeyRect{0, 0, 10, 10}, nullptr};
  keys[1] = {30, KeyRect{20, 20, 120, 60}, nullptr};
  keys[2] = {31, KeyRect{100, 20, 200, 60}, nullptr};
  EXPECT_EQ(HitTest(keys, 50, 30), 30);
  EXPECT_EQ(HitTest(keys, 5, 5), kKeyClose);
  EXPECT_EQ(HitTest(keys, 500, 5), -1);
  EXPECT_FALSE(log.Contains("overlaps"));
  EXPECT_EQ(HitTest(keys, 110, 30), 31);
  EXPECT_TRUE(log.Contains("WARNING: Bitmap 30 overlaps with 31!"));

  // An outline replaces the rectangle.
  keys[2].outline = [](int x, int) { return x >= 150; };
  EXPECT_EQ(HitTest(keys, 110, 30), 30);
  EXPECT_EQ(HitTest(keys, 160, 500), 31);
}

TEST(KeyLayoutWindow, SizeInWholeColumnsAndColumnsWhileResizing) {
  const auto keys = Keys("KKKKKKKKKK");  // 10 keys
  WindowSizeInput in;
  in.columns = 4;
  in.key = {100, 40};
  in.spacingHorizontal = 5;
  in.spacingVertical = 5;
  in.topBarHeight = 30;
  in.bottomBarHeight = 40;
  in.workAreaHeight = 1000;
  in.keys = keys;
  // 3 rows: 4 + 4 + 2.
  EXPECT_EQ(WindowSizeForColumns(in), (PixelSize{400 + 4 + 15 + 8, 120 + 4 + 10 + 70 + 8}));
  // The work area holds only two rows.
  in.workAreaHeight = 2 * 40 + 5 + 4 + 70 + 8;
  EXPECT_EQ(WindowSizeForColumns(in).height, in.workAreaHeight);
  // Breaks count as rows; at least three columns.
  const auto broken = Keys("KRKPK");
  in.keys = broken;
  in.workAreaHeight = 1000;
  in.columns = 1;
  EXPECT_EQ(WindowSizeForColumns(in), (PixelSize{300 + 4 + 10 + 8, 120 + 4 + 10 + 70 + 8}));

  for (int c = 3; c <= 8; ++c) {
    in.columns = c;
    const int width = WindowSizeForColumns(in).width;
    EXPECT_EQ(ColumnsForWidth(width, 100, 5, 0), c);
    EXPECT_EQ(ColumnsForWidth(width + 104, 100, 5, 0), c);
    EXPECT_EQ(ColumnsForWidth(width + 105, 100, 5, 0), c + 1);
  }
  EXPECT_EQ(ColumnsForWidth(50, 100, 5, 0), kMinimumColumns);
}

TEST(KeyLayoutWindow, CompactRegionAndSizingEdges) {
  const KeyRect client{0, 0, 400, 300};
  EXPECT_EQ(CompactWindowRegion(client, 30, 50), (KeyRect{8, 31, 398, 254}));
  struct Case {
    int x, y;
    bool controls;
    SizingEdge edge;
  };
  const Case cases[] = {
      {1, 100, true, SizingEdge::kLeft},    {6, 100, true, SizingEdge::kLeft},
      {0, 100, true, SizingEdge::kNone},    {7, 100, true, SizingEdge::kNone},
      {399, 100, true, SizingEdge::kRight}, {394, 100, true, SizingEdge::kRight},
      {393, 100, true, SizingEdge::kNone},  {3, 29, true, SizingEdge::kNone},   // top bar
      {3, 30, true, SizingEdge::kLeft},     {3, 250, true, SizingEdge::kNone},  // bottom bar
      {3, 100, false, SizingEdge::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SizingEdgeAt(client, 30, 50, c.controls, c.x, c.y), c.edge) << c.x << "," << c.y;
  }
}

TEST(KeyLayoutImages, BuiltInFileOrRequestByNameAndChecksum) {
  std::map<std::string, uint16_t> files{{"logo.png", 0x1234}, {"area.png", 0x0001}};
  std::vector<std::string> asked;
  const ChecksumReader reader = [&](const std::string& name, const std::string& folder,
                                    uint16_t& sum) {
    asked.push_back(folder + "|" + name);
    auto it = files.find(name);
    if (it == files.end()) return false;
    sum = it->second;
    return true;
  };
  using A = ServerImageDecision::Action;
  struct Case {
    int slot;
    const char* name;
    uint16_t checksum;
    int scheme;
    A action;
    int builtInId;
  };
  const Case cases[] = {
      {kImageLogo, "", 0, 100, A::kBuiltIn, 645},
      {kImageLogo, "", 0, 150, A::kBuiltIn, 646},
      {kImageLogo, "", 0, 200, A::kBuiltIn, 647},
      {kImageSelectorArea, "", 0, 200, A::kBuiltIn, 694},
      {kImageKeyBackground, "", 0, 100, A::kBuiltIn, 695},
      {kImageLogo, "logo.png", 0x1234, 100, A::kLoadFile, 645},
      {kImageLogo, "logo.png", 0x1235, 100, A::kRequestFile, 645},     // different file
      {kImageSelectorArea, "gone.png", 7, 100, A::kRequestFile, 694},  // missing
      {kImageLogo, "../logo.png", 0x1234, 100, A::kKeepCurrent, 645},
      {kImageLogo, "a\\b", 0x1234, 100, A::kKeepCurrent, 645},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerImageDecision d =
        DecideServerImage(c.slot, ImageFile{c.name, c.checksum}, "/data", c.scheme, reader);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.builtIn.image.id, c.builtInId);
    if (c.action == A::kLoadFile) {
      EXPECT_EQ(d.path, std::string("/data/") + c.name);
    }
    if (c.action == A::kRequestFile) {
      ASSERT_EQ(d.requestPayload.size(), 42u);
      const std::string name = c.name;
      for (size_t i = 0; i < 21; ++i) {
        const uint8_t want = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
        EXPECT_EQ(d.requestPayload[2 * i], want);
        EXPECT_EQ(d.requestPayload[2 * i + 1], 0);
      }
    } else {
      EXPECT_TRUE(d.requestPayload.empty());
    }
  }
  // Unusable names never reach the file system.
  for (const std::string& a : asked) EXPECT_EQ(a.find(".."), std::string::npos) << a;
  EXPECT_TRUE(log.Contains("ERROR: User interface image file 2 name rejected"));
  EXPECT_EQ(BuiltInLogo(200).baseScale, 200);
  EXPECT_EQ(RescaledLength(400, 150, kServerImageBaseScale), 300);
}

}  // namespace
}  // namespace cp

#include <gtest/gtest.h>

#include <vector>

#include "panel/logic/key_paint.h"
#include "panel/logic/window_commands.h"

namespace cp {
namespace {

TEST(KeyPaint, StripColumnByState) {
  struct Case {
    KeyDrawState state;
    int column;
  };
  const Case cases[] = {
      {{}, kColumnNormal},
      {{.active = true}, kColumnActive},
      {{.pointerInside = true}, kColumnNormalHot},
      {{.indication = true}, kColumnNormalHot},
      {{.active = true, .indication = true}, kColumnActiveHot},
      {{.active = true, .pointerInside = true, .disabled = true}, kColumnDisabled},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyStripColumn(c.state), c.column);
}

TEST(KeyPaint, TalkListenStripAndBlinkingLooks) {
  EXPECT_EQ(TalkListenStrip(true, true, 2), 2);
  EXPECT_EQ(TalkListenStrip(true, false, 2), 3);
  EXPECT_EQ(TalkListenStrip(false, true, 3), 4);
  EXPECT_EQ(TalkListenStrip(false, false, 4), 4);  // the last strip stays
  EXPECT_EQ(TalkListenStrip(false, false, 3), 3);

  struct Case {
    int zones;
    bool lit, listenOn;
    int strip;
    bool ordinary;
    int expectedStrip, column;
  };
  const Case cases[] = {
      {1, true, false, 0, false, 0, kColumnActive},  // lit whatever the latch
      {1, false, true, 1, false, 1, kColumnNormal},  // dark whatever the latch
      {2, true, true, 3, false, 2, kColumnActive},   {3, true, false, 2, false, 4, kColumnActive},
      {2, false, true, 3, true, 3, kColumnNormal},  // keeps its ordinary look
      {2, false, false, 4, false, 4, kColumnNormal},
  };
  for (const Case& c : cases) {
    const BlinkLook look = BlinkingKeyLook(c.zones, c.lit, c.listenOn, c.strip);
    EXPECT_EQ(look.ordinary, c.ordinary) << c.zones << c.lit << c.listenOn;
    if (!c.ordinary) {
      EXPECT_EQ(look.strip, c.expectedStrip) << c.zones << c.lit << c.listenOn;
      EXPECT_EQ(look.column, c.column) << c.zones << c.lit << c.listenOn;
    }
  }
}

TEST(KeyPaint, KeyColoursFallBackToTheStyle) {
  SchemeColours style = StyleDefaultColours(SelectorStyle::kModern);
  style.disabledText = 0xAAAAAA;
  style.disabledBackground = 0x555555;
  EXPECT_EQ(ResolveKeyColours({}, style), (KeyColours{0xFFFFFF, 0xFA5A28, 0xAAAAAA, 0x555555}));
  // Text and background go together: one set keeps the other at none.
  EXPECT_EQ(ResolveKeyColours({0, 0x123456, 0, 0x010101}, style),
            (KeyColours{0, 0x123456, 0xAAAAAA, 0x010101}));
}

TEST(KeyPaint, FillTextAndFaceBySituation) {
  const KeyColours k{0x111111, 0x222222, 0x333333, 0x444444};
  SchemeColours withIndication = StyleDefaultColours(SelectorStyle::kModern);
  withIndication.indicationText = 0x00FFFF;
  withIndication.indicationBackground = 0x0000FF;
  const SchemeColours plain = StyleDefaultColours(SelectorStyle::kModern);  // no indication colours
  SchemeColours noKeyBackground = plain;
  noKeyBackground.keyBackground = 0;

  struct Case {
    const char* name;
    KeyDrawState state;
    const SchemeColours* style;
    bool png;
    KeyColours colours;
    KeyPaint expected;
  };
  const KeyColours noBg{0x111111, 0, 0x333333, 0};
  const Case cases[] = {
      {"normal", {}, &plain, true, k, {0x222222, false, 0x111111, 0, false}},
      {"normal bitmap", {}, &plain, false, k, {0, false, 0x111111, 0x222222, false}},
      {"indication colours",
       {.indication = true},
       &withIndication,
       true,
       k,
       {0x0000FF, false, 0x00FFFF, 0, false}},
      {"indication colours bitmap",
       {.indication = true},
       &withIndication,
       false,
       k,
       {0, false, 0x00FFFF, 0x0000FF, false}},
      {"indication without colours",
       {.indication = true},
       &plain,
       true,
       k,
       {0x222222, false, 0x111111, 0, true}},
      {"pointer inside",
       {.pointerInside = true},
       &plain,
       false,
       k,
       {0, false, 0x111111, 0x222222, true}},
      {"disabled", {.disabled = true}, &plain, false, k, {0, false, 0x333333, 0x444444, false}},
      {"disabled png", {.disabled = true}, &plain, true, k, {0x444444, false, 0x333333, 0, false}},
      {"disabled highlighted",
       {.disabled = true, .highlighted = true},
       &plain,
       true,
       k,
       {0x333333, false, 0x444444, 0, false}},
      {"disabled highlighted, no colour",
       {.disabled = true, .highlighted = true},
       &plain,
       false,
       noBg,
       {0, false, kWhite, 0, false}},
      {"highlighted",
       {.highlighted = true},
       &plain,
       true,
       k,
       {0x111111, false, 0x222222, 0, false}},
      {"highlighted, no background",
       {.highlighted = true},
       &plain,
       false,
       noBg,
       {0, false, kWhite, 0, false}},
      {"key background image", {}, &noKeyBackground, true, k, {0x222222, true, 0x111111, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyPaint p = ChooseKeyPaint(c.state, c.colours, *c.style, c.png, true);
    EXPECT_EQ(p.fill, c.expected.fill);
    EXPECT_EQ(p.blendKeyBackgroundImage, c.expected.blendKeyBackgroundImage);
    EXPECT_EQ(p.text, c.expected.text);
    EXPECT_EQ(p.textBackground, c.expected.textBackground);
    EXPECT_EQ(p.bold, c.expected.bold);
  }
  // No image loaded: nothing to blend.
  EXPECT_FALSE(ChooseKeyPaint({}, k, noKeyBackground, true, false).blendKeyBackgroundImage);
}

TEST(KeyPaint, ContrastRatioFollowsTheWcagFormula) {
  EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0x777777, 0x777777), 1.0, 1e-9);
  // Channels are read from a colour reference 0x00BBGGRR: pure red and pure
  // blue differ in luminance (0.2126 and 0.0722).
  EXPECT_NEAR(RelativeLuminance(0x0000FF), 0.2126, 1e-4);
  EXPECT_NEAR(RelativeLuminance(0xFF0000), 0.0722, 1e-4);
  // Mid grey #777777 on white is the familiar 4.48:1.
  EXPECT_NEAR(ContrastRatio(0x777777, 0xFFFFFF), 4.48, 0.01);
}

TEST(KeyPaint, TextColourChangesOnlyWhereItFailsAndThenJustEnough) {
  struct Case {
    const char* what;
    uint32_t text;
    std::vector<uint32_t> behind;
    double minimum;
  };
  const Case cases[] = {
      {"light grey on light grey (disabled)", 0xAAAAAA, {0xBCB0A9}, kDisabledTextContrast},
      {"white on a bright red", 0xFFFFFF, {0x3A44E0}, kTextContrast},
      {"near-black on blue", 0x010101, {0xE85F2F}, kTextContrast},
      {"yellow across green and red halves", 0x5FFAFA, {0x5BA522, 0x3A44E0}, kTextContrast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t drawn = LegibleTextColour(c.text, c.behind, c.minimum);
    EXPECT_NE(drawn, c.text);
    for (uint32_t b : c.behind) EXPECT_GE(ContrastRatio(drawn, b), c.minimum);
  }
  // Passing colours are kept: white on the Modern key blue, the Classic
  // yellow on its dark key body.
  const uint32_t blue[] = {0xFA5A28};
  EXPECT_EQ(LegibleTextColour(0xFFFFFF, blue, kTextContrast), 0xFFFFFFu);
  const uint32_t dark[] = {0x3A322E};
  EXPECT_EQ(LegibleTextColour(0x5FFAFA, dark, kTextContrast), 0x5FFAFAu);
  // Just enough: light grey on light grey becomes a mid grey, not black.
  const uint32_t grey[] = {0xBCB0A9};
  const uint32_t mid = LegibleTextColour(0xAAAAAA, grey, kDisabledTextContrast);
  EXPECT_NE(mid, 0u);
  EXPECT_LT(ContrastRatio(mid, grey[0]), kDisabledTextContrast + 1.0);
  // Nothing reaches 4.5:1 against both black and white: the better of the two.
  const uint32_t both[] = {0x000000, 0xFFFFFF};
  const uint32_t best = LegibleTextColour(0x808080, both, kTextContrast);
  EXPECT_TRUE(best == 0x000000 || best == 0xFFFFFF) << std::hex << best;
}

TEST(SchemeTables, ControlKeyTooltips) {
  using namespace control_key;
  struct Case {
    int key;
    int look;
    const char* tip;  // nullptr: none
  };
  const Case cases[] = {
      {kKeyMinimise, 0, "Minimize"},
      {kKeyMaximise, window_commands::kLookMaximise, "Maximize"},
      {kKeyMaximise, window_commands::kLookRestore, "Restore"},
      {kKeyClose, 0, "Close"},
      {kKeyMicrophone, window_commands::kLookMicrophoneOff, "Toggle Microphone On/Off"},
      {kKeySpeaker, window_commands::kLookSpeakerConnected, "Toggle Speaker On/Off"},
      {kKeyConfiguration, 0, "Display Configuration Dialog"},
      {kKeyStatistics, 0, "Display Statistics"},
      {kKeyLogout, 0, "Logout"},
      {kKeyVolume, 0, "Volume"},
      {kKeyMicrophoneSelect, window_commands::kLookHeadsetMicrophone, "Select Microphone"},
      {kKeyNextPage, 0, "Next Page"},
      {kKeyPreviousPage, 0, "Previous Page"},
      {kKeySelectorVolumeReset, 0, "Reset Selector Volume"},
      {kKeySelectorVolumeUp, 0, "Increase Selector Volume"},
      {kKeySelectorVolumeDown, 0, "Decrease Selector Volume"},
      {kKeyDialPad, 0, "Dialpad"},
      {kKeyUnused6, 0, nullptr},
      {kKeyLogo, 0, nullptr},
      {kKeyPartyLine, 0, nullptr},
      {kKeyTitle, 0, nullptr},
      {-1, 0, nullptr},
      {kControlKeyCount, 0, nullptr},
  };
  for (const Case& c : cases) {
    const char* tip = ControlKeyTooltip(c.key, c.look);
    if (c.tip == nullptr) {
      EXPECT_EQ(tip, nullptr) << "key " << c.key;
    } else {
      ASSERT_NE(tip, nullptr) << "key " << c.key;
      EXPECT_STREQ(tip, c.tip) << "key " << c.key;
    }
  }
}

}  // namespace
}  // namespace cp

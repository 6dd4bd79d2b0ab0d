#include <gtest/gtest.h>

#include "panel/logic/key_paint.h"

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

}  // namespace
}  // namespace cp

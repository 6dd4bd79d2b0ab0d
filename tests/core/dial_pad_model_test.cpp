// The dial pad's digits and the screen its maximised form takes.
#include "core/dial_pad_model.h"

#include <gtest/gtest.h>

#include <string>

namespace cp {
namespace {

// `keys` pressed on a pad opened with `shown`; '<' is "<<", 'E' followed
// by the rest of the keys is the edit field edited to that text.
std::string Press(const std::string& shown, const std::string& keys) {
  CDialPadModel pad(shown);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '<') {
      pad.Back();
    } else if (keys[i] == 'E') {
      pad.Edited(keys.substr(i + 1));
      break;
    } else {
      pad.PressKey(keys[i]);
    }
  }
  return pad.Digits();
}

TEST(DialPadModelTest, TheFirstKeyReplacesTheShownDigitsAndLaterKeysAppend) {
  struct Case {
    const char* shown;
    const char* keys;
    const char* digits;
  } cases[] = {
      {"", "5<", ""},                 // a fresh pad: "5" then "<<" leaves it empty
      {"0123", "5<", ""},             // the first key replaced what was shown
      {"5551234", "7", "7"},          // earlier digits replaced
      {"5551234", "", "5551234"},     // shown until a key is pressed
      {"", "12*0#", "12*0#"},         // later keys append
      {"5551234", "<", "555123"},     // "<<" first edits the shown text ...
      {"5551234", "<9", "5551239"},   // ... and counts as typing
      {"", "<<<", ""},                // nothing left to delete
      {"99", "1x+a2", "12"},          // only the pad's keys type
      {"99", "E12-34 56", "123456"},  // an edited field keeps the pad's characters
      {"99", "E4", "4"},
      {"12ab#", "", "12#"},  // and so does the digit string it opens with
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Press(c.shown, c.keys), c.digits)
        << "shown '" << c.shown << "' keys '" << c.keys << "'";
  }
}

TEST(DialPadModelTest, TheFieldHoldsAtMost49Characters) {
  const std::string full(kDialDigitsMax, '8');
  CDialPadModel pad;
  for (size_t i = 0; i < kDialDigitsMax; ++i) EXPECT_TRUE(pad.PressKey('8')) << i;
  EXPECT_FALSE(pad.PressKey('9'));
  EXPECT_EQ(pad.Digits(), full);
  pad.Back();
  EXPECT_TRUE(pad.PressKey('9'));
  EXPECT_EQ(pad.Digits(), full.substr(1) + "9");

  // A full field shown again still lets the first key replace it.
  CDialPadModel reopened(full);
  EXPECT_TRUE(reopened.PressKey('1'));
  EXPECT_EQ(reopened.Digits(), "1");

  EXPECT_EQ(Press("", "E" + full + "123"), full);
  EXPECT_EQ(CDialPadModel(full + "123").Digits(), full);
}

TEST(DialPadModelTest, HardwareModelsPutTheMaximisedPadOnTheirScreen) {
  struct Case {
    uint8_t model;
    int panelLeft;
    std::optional<ScreenRect> screen;
  } cases[] = {
      {20, 0, ScreenRect{1024, 0, 1024, 600}},  // Model K4, panel on the first screen
      {20, 1023, ScreenRect{1024, 0, 1024, 600}},
      {20, 1024, ScreenRect{0, 0, 1024, 600}},  // panel on the second screen
      {20, -5, ScreenRect{0, 0, 1024, 600}},
      {21, 1024, ScreenRect{0, 0, 1024, 600}},  // Model K6
      {22, 0, ScreenRect{0, 0, 1024, 600}},     // Model K7
      {13, 0, ScreenRect{0, 0, 800, 600}},      // Model K2
      {14, 900, ScreenRect{0, 0, 800, 600}},    // Model K5
      {15, 0, ScreenRect{0, 0, 800, 600}},      // Model K3
      {10, 0, std::nullopt},                    // the desktop panel
      {12, 0, std::nullopt},                    // Model K1 is not a hardware model
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialPadScreen(c.model, c.panelLeft), c.screen)
        << "model " << int(c.model) << " left " << c.panelLeft;
  }
}

}  // namespace
}  // namespace cp

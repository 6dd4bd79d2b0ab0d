// The one key table: each code has one Qt key and one X keysym and both lead
// back to it; a key event is read by its key, so Shift+digit and the keypad
// give the codes the grab gives.
#include "ui/key_codes.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <map>
#include <set>

#include <X11/keysym.h>

namespace cp::ui {
namespace {

TEST(KeyCodesTest, EveryEntryLeadsBackToItsCodeBothWays) {
  std::set<uint8_t> codes;
  std::set<std::pair<int, bool>> qtKeys;
  std::set<uint32_t> keysyms;
  for (const VirtualKeyEntry& e : VirtualKeyTable()) {
    SCOPED_TRACE(static_cast<int>(e.code));
    EXPECT_NE(e.code, 0);
    EXPECT_NE(e.keysym, 0u);
    EXPECT_TRUE(codes.insert(e.code).second) << "code twice";
    EXPECT_TRUE(qtKeys.insert({e.qtKey, e.keypad}).second) << "Qt key twice";
    EXPECT_TRUE(keysyms.insert(e.keysym).second) << "keysym twice";
    EXPECT_EQ(VirtualKeyOfQtKey(e.qtKey, e.keypad), e.code);
    EXPECT_EQ(QtKeyOfVirtualKey(e.code), std::make_pair(e.qtKey, e.keypad));
    EXPECT_EQ(VirtualKeyOfKeysym(e.keysym), e.code);
    EXPECT_EQ(KeysymOfVirtualKey(e.code), e.keysym);
  }
  // What the hot keys and the window's shortcuts need is there.
  for (uint8_t code : {uint8_t{'A'}, uint8_t{'Z'}, uint8_t{'0'}, uint8_t{'9'}, uint8_t{0x60},
                       uint8_t{0x69}, uint8_t{0x6B}, uint8_t{0x6D}, uint8_t{0x70}, uint8_t{0x87},
                       uint8_t{0x0D}, uint8_t{0x1B}, uint8_t{0x20}, uint8_t{0x25}, uint8_t{0xBF}}) {
    EXPECT_TRUE(codes.count(code)) << static_cast<int>(code);
  }
  EXPECT_EQ(KeysymOfVirtualKey(0), 0u);
  EXPECT_EQ(VirtualKeyOfKeysym(0), 0);
  EXPECT_EQ(QtKeyOfVirtualKey(0xFF), std::nullopt);
}

// A US keyboard's key codes (X keycodes of an evdev keymap) for the keysyms
// the cases below use.
uint32_t UsKeycodeOf(uint32_t keysym) {
  static const std::map<uint32_t, uint32_t> keycodes = {
      {XK_1, 10},    {XK_2, 11},      {XK_a, 38},      {XK_equal, 21}, {XK_KP_1, 87},
      {XK_KP_0, 90}, {XK_KP_Add, 86}, {XK_Return, 36}, {XK_F8, 74},    {XK_semicolon, 47}};
  const auto it = keycodes.find(keysym);
  return it == keycodes.end() ? 0 : it->second;
}

TEST(KeyCodesTest, AKeyEventIsReadByItsKey) {
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
  struct Case {
    const char* what;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    uint32_t scanCode;  // 0: the platform gives none
    uint8_t code;
  } cases[] = {
      {"Shift+1 by its key", Qt::Key_Exclam, shift, 10, '1'},
      {"Shift+2 by its key", Qt::Key_At, shift, 11, '2'},
      {"Shift+1 without a key code", Qt::Key_Exclam, shift, 0, '1'},
      {"Shift+; without a key code", Qt::Key_Colon, shift, 0, 0xBA},
      {"'!' without Shift is no digit", Qt::Key_Exclam, none, 0, 0},
      {"keypad 1 by its key", Qt::Key_1, keypad, 87, 0x61},
      {"keypad 1 with Num Lock off, by its key", Qt::Key_End, keypad, 87, 0x61},
      {"keypad 1 without a key code", Qt::Key_1, keypad, 0, 0x61},
      {"keypad 1, Num Lock off, without a key code", Qt::Key_End, keypad, 0, 0x61},
      {"keypad 0, Num Lock off", Qt::Key_Insert, keypad, 0, 0x60},
      {"main-row 1", Qt::Key_1, none, 10, '1'},
      {"main-row 1 without a key code", Qt::Key_1, none, 0, '1'},
      {"keypad +", Qt::Key_Plus, keypad, 86, 0x6B},
      {"'+' off the keypad is the '=' key", Qt::Key_Plus, shift, 21, 0xBB},
      {"'+' off the keypad without a key code", Qt::Key_Plus, shift, 0, 0xBB},
      {"keypad Enter is Return", Qt::Key_Enter, keypad, 104, 0x0D},
      {"End off the keypad", Qt::Key_End, none, 0, 0x23},
      {"F8", Qt::Key_F8, none, 74, 0x77},
      {"a key the table does not know", Qt::Key_VolumeUp, none, 123, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VirtualKeyOfKeyEvent(c.qtKey, c.modifiers, c.scanCode, UsKeycodeOf), c.code);
  }
  // Without a keyboard mapping the Qt key decides, key code or not.
  EXPECT_EQ(VirtualKeyOfKeyEvent(Qt::Key_Exclam, shift, 10, {}), '1');
  EXPECT_EQ(VirtualKeyOfKeyEvent(Qt::Key_End, none, 87, {}), 0x23);
}

}  // namespace
}  // namespace cp::ui

/*
 * Translates between virtual-key codes, Qt keys and X keysyms by linear search through one table,
 * built on first use and left unchanged after that. A key event is resolved in stages: by the
 * physical key if the X keycode and a keysym lookup are at hand, then by Qt key and keypad flag,
 * and last by the symbols that Shift produces. Lookups that return a code or a keysym use 0 for no
 * match, so callers can test the result directly.
 */
#include "ui/key_codes.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <array>
#include <vector>

// X11 last: its macros (None, Bool, Status ...) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace cp::ui {
namespace {

std::vector<VirtualKeyEntry> BuildTable() {
  std::vector<VirtualKeyEntry> t;
  // The keysyms are the lower-case ones: i = 2 gives 'C', Qt::Key_C and XK_c. A search for the
  // upper-case XK_C therefore finds nothing.
  for (int i = 0; i < 26; ++i) {
    t.push_back(
        {static_cast<uint8_t>('A' + i), Qt::Key_A + i, false, static_cast<uint32_t>(XK_a + i)});
  }
  for (int i = 0; i < 10; ++i) {
    t.push_back(
        {static_cast<uint8_t>('0' + i), Qt::Key_0 + i, false, static_cast<uint32_t>(XK_0 + i)});
    // A keypad digit has the same Qt key as the digit in the top row, and the flag alone separates
    // them: Key_1 is 0x31 without it and 0x61 with it.
    t.push_back(
        {static_cast<uint8_t>(0x60 + i), Qt::Key_0 + i, true, static_cast<uint32_t>(XK_KP_0 + i)});
  }
  // The codes run on without a gap, from 0x70 for F1 to 0x87 for F24 (i = 23).
  for (int i = 0; i < 24; ++i) {
    t.push_back(
        {static_cast<uint8_t>(0x70 + i), Qt::Key_F1 + i, false, static_cast<uint32_t>(XK_F1 + i)});
  }
  // Shift, Control and Alt carry their left-hand keysym. A right-hand Shift thus misses a search
  // by keysym and gets its code 0x10 through Qt::Key_Shift.
  const VirtualKeyEntry others[] = {
      {0x08, Qt::Key_Backspace, false, XK_BackSpace},
      {0x09, Qt::Key_Tab, false, XK_Tab},
      {0x0D, Qt::Key_Return, false, XK_Return},
      {0x10, Qt::Key_Shift, false, XK_Shift_L},
      {0x11, Qt::Key_Control, false, XK_Control_L},
      {0x12, Qt::Key_Alt, false, XK_Alt_L},
      {0x13, Qt::Key_Pause, false, XK_Pause},
      {0x1B, Qt::Key_Escape, false, XK_Escape},
      {0x20, Qt::Key_Space, false, XK_space},
      {0x21, Qt::Key_PageUp, false, XK_Prior},
      {0x22, Qt::Key_PageDown, false, XK_Next},
      {0x23, Qt::Key_End, false, XK_End},
      {0x24, Qt::Key_Home, false, XK_Home},
      {0x25, Qt::Key_Left, false, XK_Left},
      {0x26, Qt::Key_Up, false, XK_Up},
      {0x27, Qt::Key_Right, false, XK_Right},
      {0x28, Qt::Key_Down, false, XK_Down},
      {0x2C, Qt::Key_Print, false, XK_Print},
      {0x2D, Qt::Key_Insert, false, XK_Insert},
      {0x2E, Qt::Key_Delete, false, XK_Delete},
      {0x6A, Qt::Key_Asterisk, true, XK_KP_Multiply},
      {0x6B, Qt::Key_Plus, true, XK_KP_Add},
      {0x6D, Qt::Key_Minus, true, XK_KP_Subtract},
      {0x6E, Qt::Key_Period, true, XK_KP_Decimal},
      {0x6F, Qt::Key_Slash, true, XK_KP_Divide},
      {0x91, Qt::Key_ScrollLock, false, XK_Scroll_Lock},
      {0xBA, Qt::Key_Semicolon, false, XK_semicolon},
      {0xBB, Qt::Key_Equal, false, XK_equal},
      {0xBC, Qt::Key_Comma, false, XK_comma},
      {0xBD, Qt::Key_Minus, false, XK_minus},
      {0xBE, Qt::Key_Period, false, XK_period},
      {0xBF, Qt::Key_Slash, false, XK_slash},
      {0xC0, Qt::Key_QuoteLeft, false, XK_grave},
      {0xDB, Qt::Key_BracketLeft, false, XK_bracketleft},
      {0xDC, Qt::Key_Backslash, false, XK_backslash},
      {0xDD, Qt::Key_BracketRight, false, XK_bracketright},
      {0xDE, Qt::Key_Apostrophe, false, XK_apostrophe},
  };
  t.insert(t.end(), std::begin(others), std::end(others));
  return t;
}

// The static is initialised once, even with several threads calling, and the vector is not
// modified later, so the span from VirtualKeyTable stays valid while the program runs.
const std::vector<VirtualKeyEntry>& Table() {
  static const std::vector<VirtualKeyEntry> table = BuildTable();
  return table;
}

// A further Qt key for a code that the table lists under a different one.
struct QtAlias {
  int qtKey;
  uint8_t code;
};
// The keypad's keys as Qt reports them with Num Lock off.
constexpr QtAlias kKeypadNavigation[] = {
    {Qt::Key_Insert, 0x60},   {Qt::Key_End, 0x61},    {Qt::Key_Down, 0x62},
    {Qt::Key_PageDown, 0x63}, {Qt::Key_Left, 0x64},   {Qt::Key_Clear, 0x65},
    {Qt::Key_Right, 0x66},    {Qt::Key_Home, 0x67},   {Qt::Key_Up, 0x68},
    {Qt::Key_PageUp, 0x69},   {Qt::Key_Delete, 0x6E},
};
// The shifted symbols of a US keyboard's digit and punctuation keys.
constexpr QtAlias kShiftedSymbols[] = {
    {Qt::Key_Exclam, '1'},      {Qt::Key_At, '2'},          {Qt::Key_NumberSign, '3'},
    {Qt::Key_Dollar, '4'},      {Qt::Key_Percent, '5'},     {Qt::Key_AsciiCircum, '6'},
    {Qt::Key_Ampersand, '7'},   {Qt::Key_Asterisk, '8'},    {Qt::Key_ParenLeft, '9'},
    {Qt::Key_ParenRight, '0'},  {Qt::Key_Underscore, 0xBD}, {Qt::Key_Colon, 0xBA},
    {Qt::Key_Less, 0xBC},       {Qt::Key_Greater, 0xBE},    {Qt::Key_Question, 0xBF},
    {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BraceLeft, 0xDB},  {Qt::Key_Bar, 0xDC},
    {Qt::Key_BraceRight, 0xDD}, {Qt::Key_QuoteDbl, 0xDE},
};

uint8_t Find(std::span<const QtAlias> list, int qtKey) {
  for (const QtAlias& a : list) {
    if (a.qtKey == qtKey) return a.code;
  }
  return 0;
}

}  // namespace

std::span<const VirtualKeyEntry> VirtualKeyTable() {
  return Table();
}

uint8_t VirtualKeyOfQtKey(int qtKey, bool keypad) {
  for (const VirtualKeyEntry& e : Table()) {
    // Both parts must match: Key_Minus is 0xBD off the keypad and 0x6D on it.
    if (e.qtKey == qtKey && e.keypad == keypad) return e.code;
  }
  if (qtKey == Qt::Key_Enter) return 0x0D;
  // The table has '+' as a keypad key only (0x6B), so the other one has to be caught here.
  if (qtKey == Qt::Key_Plus && !keypad) return 0xBB;
  if (keypad) {
    // This must come before the retry below: Home on the keypad is 0x67, while the retry without
    // the flag would return 0x24.
    if (const uint8_t code = Find(kKeypadNavigation, qtKey)) return code;
    // The recursion ends after one level because the flag is now false. Key_Equal with the keypad
    // flag, for example, comes back as 0xBB.
    return VirtualKeyOfQtKey(qtKey, false);  // keypad keys the table does not name apart
  }
  return 0;
}

std::optional<std::pair<int, bool>> QtKeyOfVirtualKey(uint8_t code) {
  for (const VirtualKeyEntry& e : Table()) {
    if (e.code == code) return std::pair<int, bool>(e.qtKey, e.keypad);
  }
  return std::nullopt;
}

uint32_t KeysymOfVirtualKey(uint8_t code) {
  for (const VirtualKeyEntry& e : Table()) {
    if (e.code == code) return e.keysym;
  }
  return 0;
}

uint8_t VirtualKeyOfKeysym(uint32_t keysym) {
  if (keysym == 0) return 0;
  for (const VirtualKeyEntry& e : Table()) {
    if (e.keysym == keysym) return e.code;
  }
  return 0;
}

uint8_t VirtualKeyOfKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t scanCode,
                             const KeycodeOfKeysym& keycodeOf) {
  if (scanCode != 0 && keycodeOf) {
    for (const VirtualKeyEntry& e : Table()) {
      // A keysym that no key carries yields 0 and cannot match, since scanCode is not 0 here. If
      // two listed keysyms lie on one key, the earlier table entry wins.
      if (keycodeOf(e.keysym) == scanCode) return e.code;
    }
  }
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  if (const uint8_t code = VirtualKeyOfQtKey(qtKey, keypad)) return code;
  // Reached only when the table gave nothing. Key_Asterisk with Shift off the keypad becomes '8';
  // on the keypad it was already found as 0x6A.
  if (modifiers.testFlag(Qt::ShiftModifier) && !keypad) return Find(kShiftedSymbols, qtKey);
  return 0;
}

uint8_t VirtualKeyOfKeyEvent(const QKeyEvent& event) {
  KeycodeOfKeysym keycodeOf;
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 != nullptr && x11->display() != nullptr) {
    Display* display = x11->display();
    keycodeOf = [display](uint32_t keysym) -> uint32_t {
      return keysym != 0 ? XKeysymToKeycode(display, keysym) : 0;
    };
  }
  // Without an X11 display keycodeOf is still empty, and the overload then ignores the scan code
  // and goes by the Qt key.
  return VirtualKeyOfKeyEvent(event.key(), event.modifiers(), event.nativeScanCode(), keycodeOf);
}

}  // namespace cp::ui
